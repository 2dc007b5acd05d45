#include "fleet/orders.h"

#include <unistd.h>

#include <cstring>

#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThreadPool>
#include <QWidget>
#include <atomic>

#include "app/config.h"
#include "app/randompassword.h"
#include "app/settings.h"
#include "app/tavoramanager.h"
#include "fleet/fleetevents.h"
#include "fleet/fleetlink.h"
#include "fleet/messagewindow.h"
#include "moderation/roomview.h"
#include "moderation/roomwatcher.h"
#include "presentation/pinDialog/pindialog.h"

namespace fleet {
namespace {
std::atomic<bool> restart{false};
const QString kWho = QStringLiteral("campus console");
}  // namespace

bool restartAsked() { return restart.load(); }

void restartNow(char** argv) {
    fflush(nullptr);
    // Same program, same arguments, same process id (a service manager keeps tracking it);
    // every socket and file of this run is close-on-exec. The program's path rather than
    // /proc/self/exe itself: after an upgrade that is the new program, not the old one.
    char path[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    static const char kDeleted[] = " (deleted)";
    const size_t tail = sizeof kDeleted - 1;
    if (n > ssize_t(tail) && strcmp(path + n - tail, kDeleted) == 0) path[n - tail] = 0;
    execv(n > 0 ? path : "/proc/self/exe", argv);
    TAVORA_LOG("fleet: restart failed: %s", strerror(errno));
    fflush(nullptr);
    _exit(1);
}

Orders::Orders(Link* link, QObject* parent) : QObject(parent), link_(link) {}

void Orders::answer(const QString& id, bool ok, const QString& outcome) {
    QMetaObject::invokeMethod(
        link_, [link = link_, id, ok, outcome] { link->takeReply(id, ok, outcome); },
        Qt::QueuedConnection);
}

void Orders::run(const Command& c) {
    if (c.expiresMs <= QDateTime::currentMSecsSinceEpoch()) {
        answer(c.id, false, QStringLiteral("refused: expired"));
        return;
    }
    TAVORA_LOG("fleet: command %s (%s)", actionName(c.action), qPrintable(c.id));
    QString outcome = QStringLiteral("done");
    switch (c.action) {
        case Action::Message:
            MessageWindow::instance()->showMessage(c.text, c.level, c.durationSeconds);
            break;
        case Action::Withdraw:
            MessageWindow::instance()->withdraw();
            break;
        case Action::StopAll: {
            const moderation::RoomView room = moderation::currentRoom();
            for (const moderation::SenderView& s : room.senders)
                moderation::RoomWatcher::stopSender(kWho, s.key);
            outcome = QStringLiteral("stopped %1").arg(room.senders.size());
            break;
        }
        case Action::Set:
            outcome = set(c);
            break;
        case Action::CheckUpdate: {
            bool asked = false;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->metaObject()->indexOfSlot("checkUpgrace()") >= 0)
                    asked = QMetaObject::invokeMethod(w, "checkUpgrace", Qt::QueuedConnection);
            if (!asked) {
                answer(c.id, false, QStringLiteral("no update service"));
                return;
            }
            break;
        }
        case Action::Restart:
            answer(c.id, true, QStringLiteral("restarting"));
            restart.store(true);
            // The reply and the online state get a moment on the wire before the link goes.
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
            return;
        case Action::Screenshot:
            outcome = screenshot();
            if (!outcome.isEmpty()) {
                answer(c.id, false, outcome);
                return;
            }
            outcome = QStringLiteral("sent");
            break;
        case Action::None:
            return;
    }
    answer(c.id, true, outcome);
}

QString Orders::set(const Command& c) {
    QStringList done;
    QStringList locked;  // the PC's presets keep these; saying "set" would be untrue
    for (auto it = c.settings.begin(); it != c.settings.end(); ++it) {
        const QString& key = it.key();
        if (settings::isLocked(key)) {
            locked << key;
            continue;
        }
        if (key == QLatin1String("name")) {
            settings::setDeviceName(it.value().toString().trimmed());
        } else if (key == QLatin1String("password")) {
            settings::setDevicePassword(it.value().toString());
            PinDialog::instance()->updateWindowEvent();
        } else if (key == QLatin1String("multi_screen")) {
            moderation::RoomWatcher::setMultiScreen(kWho, it.value().toBool());
        } else {
            settings::setValue(key, it.value());
        }
        done << key;
    }
    if (c.randomPassword && settings::isLocked(QStringLiteral("password"))) {
        locked << QStringLiteral("password");
    } else if (c.randomPassword) {
        settings::setDevicePassword(settings::randomPassword());
        moderation::RoomWatcher::passwordChanged(kWho);  // also updates the screen's PIN
        done << QStringLiteral("password");
    }
    emit tavoramanager::instance()->notify_updateUI();
    postEvent(QStringLiteral("settings"), {{QStringLiteral("keys"), done.join(QLatin1Char(','))}});
    QString outcome = QStringLiteral("set ") + done.join(QLatin1Char(','));
    if (!locked.isEmpty())
        outcome += QStringLiteral("; locked by the PC's presets: ") + locked.join(QLatin1Char(','));
    return outcome;
}

QString Orders::screenshot() {
    if (lastScreenshot_.isValid() && lastScreenshot_.elapsed() < kScreenshotGapMs)
        return QStringLiteral("refused: one screenshot per 5 s");
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return QStringLiteral("no screen");
    lastScreenshot_.start();
    const QImage image = screen->grabWindow(0).toImage();
    Link* link = link_;
    // Scaling and JPEG off the GUI thread.
    QThreadPool::globalInstance()->start([image, link] {
        QImage small = image.width() > kScreenshotMaxWidth
                           ? image.scaledToWidth(kScreenshotMaxWidth, Qt::SmoothTransformation)
                           : image;
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        for (int quality : {75, 50, 30}) {
            jpeg.clear();
            buffer.seek(0);
            small.save(&buffer, "JPEG", quality);
            if (jpeg.size() <= Link::kMaxScreenshotBytes) break;
        }
        QMetaObject::invokeMethod(
            link, [link, jpeg] { link->takeScreenshot(jpeg); }, Qt::QueuedConnection);
    });
    return {};
}

}  // namespace fleet
