#include "presentation/client_window_manager.h"

#include <spdlog/spdlog.h>
#include <QDateTime>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "annotation/drawwindow.h"
#include "app/Server.h"
#include "app/settings.h"
#include "presentation/client_window.h"
#include "presentation/pinDialog/pindialog.h"
#include "presentation/senderlinks.h"
#include "presentation/stacking/overscreen.h"
#include "stats/statsregistry.h"

namespace {
std::string text(const QString& s) { return s.toStdString(); }

class ServerLinks : public SenderLinks {
public:
    explicit ServerLinks(Server* s) : server(s) {}
    void disconnect(const QString& ip) override { server->disconnect(ip); }
    void disableReconnect(const QString& ip) override { server->disableReconnect(ip); }

private:
    Server* server;
};

QString addressOf(const QString& key) { return key.section(QLatin1Char(' '), 0, 0); }

QRect desktopRect() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect(0, 0, 1920, 1080);
}
}  // namespace

client_window_manager* client_window_manager::instance() {
    static QMutex creation;
    static client_window_manager* manager = nullptr;
    QMutexLocker locker(&creation);
    if (!manager) manager = new client_window_manager();
    return manager;
}

client_window_manager::client_window_manager() : guiThread(QThread::currentThreadId()) {
    container = new QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    container->setAttribute(Qt::WA_StyledBackground);
    container->setStyleSheet(QStringLiteral("background-color:black;"));
    const QRect desk = desktopRect();
    container->resize(desk.size());
    container->move(desk.topLeft());
    grid = new QGridLayout(container);
    grid->setSizeConstraint(QLayout::SetMaximumSize);
    grid->setSpacing(2);
    grid->setContentsMargins(0, 0, 0, 0);
    container->show();
    container->hide();
    presentation::keepOverScreen(PinDialog::instance(), container);
    // The process-wide annotation board; the main window reaches it through
    // DrawWindow::instance().
    board = new DrawWindow(container);
    spdlog::info("window manager contructor {}",
                 std::to_string(reinterpret_cast<quintptr>(QThread::currentThreadId())));
    connect(this, &client_window_manager::signal_hideWindows, this,
            &client_window_manager::hideWindows, Qt::DirectConnection);
}

client_window* client_window_manager::findWindow(const QString& ip) const {
    for (client_window* w : allWindows)
        if (w->address() == ip) return w;
    return nullptr;
}

client_window* client_window_manager::getWindow(const QString& ip) {
    {
        QMutexLocker locker(&lock);
        if (client_window* w = findWindow(ip)) return w;
    }
    // The lock is not held across the hand-over: the GUI thread may itself be
    // waiting in getWindow, and createWindow returns a window made meanwhile.
    if (QThread::currentThreadId() == guiThread)
        createWindow(ip);
    else
        QMetaObject::invokeMethod(this, "createWindow", Qt::BlockingQueuedConnection,
                                  Q_ARG(QString, ip));
    QMutexLocker locker(&lock);
    client_window* window = findWindow(ip);
    Q_ASSERT(window);
    return window;
}

client_window* client_window_manager::createWindow(QString ip) {
    {
        QMutexLocker locker(&lock);
        if (client_window* w = findWindow(ip)) return w;
    }
    spdlog::info("create window by ip : {}", text(ip));
    auto* window = new client_window(ip);
    // A child of the container from the start, so that its first show never makes a
    // top-level window of its own before the grid takes it.
    window->setParent(container);
    QMutexLocker locker(&lock);
    allWindows.append(window);
    return window;
}

void client_window_manager::setCurrentIp(const QString& ip) {
    QMutexLocker locker(&lock);
    currentIp = ip;
    // Called as a window switches to a visible page: it shows something anew.
    evicted.removeAll(ip);
}

QString client_window_manager::currentIpAddress() const {
    QMutexLocker locker(&lock);
    return currentIp;
}

void client_window_manager::disconnectClient(const QString& ip) {
    if (links) links->disconnect(ip);
}

void client_window_manager::setServer(Server* server) {
    serverLinks = server ? std::make_unique<ServerLinks>(server) : nullptr;
    links = serverLinks.get();
}

void client_window_manager::setSenderLinks(SenderLinks* l) { links = l; }

int client_window_manager::gridSide(int n) {
    if (n <= 0) return 0;
    const float r = std::sqrt(float(n));
    int side = int(r);
    if (r - float(side) > 0.1f) side += 1;
    // Beyond 25 the rounding rule can leave a window without a cell.
    while (side * side < n)
        side += 1;
    return side;
}

void client_window_manager::clearArrangement() {
    for (QWidget* filler : fillers) {
        filler->setParent(nullptr);
        grid->removeWidget(filler);
        delete filler;
    }
    fillers.clear();
    for (client_window* w : activeWindows)
        grid->removeWidget(w);
    activeWindows.clear();
    for (int i = 0; i < lastSide; ++i) {
        grid->setRowStretch(i, 0);
        grid->setColumnStretch(i, 0);
    }
}

void client_window_manager::updateWindows() {
    arrangeWindows();
    freeIdleShareWindows();
    emit roomChanged();
}

void client_window_manager::shareOpened(const QString& key) {
    QMutexLocker locker(&lock);
    ++sharesOpen[key];
    lastUse.insert(key, ++useClock);
}

void client_window_manager::shareClosed(const QString& key) {
    {
        QMutexLocker locker(&lock);
        auto it = sharesOpen.find(key);
        if (it != sharesOpen.end() && --*it <= 0) sharesOpen.erase(it);
        lastUse.insert(key, ++useClock);
    }
    QMetaObject::invokeMethod(this, "freeIdleShareWindows", Qt::QueuedConnection);
}

void client_window_manager::freeIdleShareWindows() {
    // Idle: a browser share's window showing nothing, not held by a share, not waiting
    // or shown alone.
    QList<client_window*> idle;
    {
        QMutexLocker locker(&lock);
        for (client_window* w : std::as_const(allWindows)) {
            const QString key = w->address();
            if (key.contains(QLatin1String(" browser ")) &&
                w->pageTypeQuiet() == client_window::Nothing && !sharesOpen.contains(key) &&
                !lobby.contains(key) && key != alone && !activeWindows.contains(w))
                idle.append(w);
        }
        std::stable_sort(idle.begin(), idle.end(), [this](client_window* a, client_window* b) {
            return lastUse.value(a->address()) > lastUse.value(b->address());
        });
    }
    QStringList kept;  // addresses
    QList<client_window*> freed;
    for (client_window* w : std::as_const(idle)) {
        const QString key = w->address();
        const bool first = key.section(QLatin1Char(' '), 2, 2) == QLatin1String("1");
        if (first && kept.size() < kIdleShareWindows && !kept.contains(addressOf(key)))
            kept.append(addressOf(key));
        else
            freed.append(w);
    }
    for (client_window* w : std::as_const(freed)) {
        const QString key = w->address();
        spdlog::info("free idle window {}", text(key));
        {
            // Out of the list first: a share opening the key again makes a new window.
            QMutexLocker locker(&lock);
            allWindows.removeAll(w);
            lastUse.remove(key);
            standings.remove(key);
            evicted.removeAll(key);
        }
        seen.removeAll(w);
        hiddenAlone.removeAll(w);
        nameTags.remove(w);  // the tag is the window's child
        // Before any new window of the key can fetch them (made on this thread too).
        stats::Registry::instance().forget(key);
        w->hide();
        // Later: the window may be on the stack of this call (its own page switch). Its
        // mirror player joins the decode thread as it goes.
        w->deleteLater();
    }
}

void client_window_manager::arrangeWindows() {
    spdlog::info("update Windows");
    clearArrangement();
    sortIntoLobby();
    const bool multiScreen = settings::multiScreenEnabled();
    const QString current = currentIpAddress();
    if (!alone.isEmpty()) {
        client_window* chosen = findWindow(alone);
        const int type = chosen ? chosen->pageTypeQuiet() : int(client_window::Nothing);
        if (type == client_window::Nothing || type == client_window::File) alone.clear();
    }
    // Windows hidden for a sender shown alone come back with their page.
    const QList<client_window*> back = alone.isEmpty() ? hiddenAlone : QList<client_window*>();
    if (alone.isEmpty()) hiddenAlone.clear();
    for (client_window* w : allWindows) {
        const int type = w->pageTypeQuiet();
        const QString ip = w->address();
        if (type == client_window::Nothing || type == client_window::File) {
            spdlog::info("remove unactive window {}", text(ip));
            hiddenAlone.removeAll(w);
            if (links) links->disconnect(ip);
        } else if (inLobby(ip)) {
            // Connected and decoding, not placed: its thumbnail is what the moderator sees.
            w->hide();
        } else if (!alone.isEmpty() && ip != alone && !wasEvicted(ip)) {
            // Hidden, not disconnected; a page it opened meanwhile hides too.
            if (!w->isHidden() || !hiddenAlone.contains(w)) w->showPage(client_window::Nothing);
            if (!hiddenAlone.contains(w)) hiddenAlone.append(w);
        } else if (!alone.isEmpty() && ip == alone) {
            activeWindows.append(w);
        } else if ((!multiScreen && ip != current) || wasEvicted(ip)) {
            spdlog::error("remove unactive window {}{}", text(ip), text(current));
            {
                QMutexLocker locker(&lock);
                if (!evicted.contains(ip)) evicted.append(ip);
            }
            w->showPage(client_window::Nothing);
            if (links) {
                links->disableReconnect(ip);
                links->disconnect(ip);
            }
        } else {
            if (back.contains(w)) {
                // Showing the page again must not change whose turn it is.
                w->showPage(type);
                setCurrentIp(current);
            }
            activeWindows.append(w);
        }
    }
    const int n = int(activeWindows.size());
    spdlog::info("updateWindows count: {}", n);
    {
        QMutexLocker locker(&lock);
        standings.clear();
        for (client_window* w : allWindows) {
            const QString key = w->address();
            standings.insert(key, lobby.contains(key)         ? Standing::Waiting
                                  : activeWindows.contains(w) ? Standing::Shown
                                                              : Standing::Hidden);
        }
        if (!lobby.contains(current)) placedCurrent = current;
    }
    if (n == 0) {
        container->hide();
        PinDialog::instance()->hide();
        return;
    }
    const int side = gridSide(n);
    for (client_window* w : activeWindows)
        spdlog::info("WINDOW: {}", text(w->address()));
    int i = 0;
    for (int k = 0; k < side; ++k) {
        for (int l = 0; l < side; ++l) {
            if (i < n) {
                grid->addWidget(activeWindows[i], k, l);
                activeWindows[i]->show();
                ++i;
            } else if (i > 2) {
                auto* filler = new QWidget();
                filler->setStyleSheet(QStringLiteral("background-color:black;"));
                grid->addWidget(filler, k, l);
                fillers.append(filler);
            }
        }
    }
    // Equal cells whatever the pages would like; rows left empty (two senders) take
    // no height.
    const int usedRows = (n + side - 1) / side;
    for (int k = 0; k < side; ++k) {
        grid->setColumnStretch(k, 1);
        grid->setRowStretch(k, (k < usedRows || n > 2) ? 1 : 0);
    }
    lastSide = side;
    const QRect desk = desktopRect();
    spdlog::info("{} {}", desk.width(), desk.height());
    container->setFixedSize(desk.size());
    container->move(desk.topLeft());
    container->show();
    container->raise();
    // Geometry now, not at the next event: a page switch that returns to a network
    // thread is followed at once by pictures fitted to the window's size.
    grid->activate();
    labelTiles();
    emit PinDialog::instance()->SignalUpdate();
    if (settings::penEnabled()) board->showOpenWindow();
    // The container was raised above everything: an open board stays above it, and so
    // do the PC's own controls.
    board->keepOnTop();
    for (const QPointer<QWidget>& control : std::as_const(controls))
        if (control && control->isVisible()) control->raise();
}

bool client_window_manager::wasEvicted(const QString& ip) const {
    QMutexLocker locker(&lock);
    return evicted.contains(ip);
}

void client_window_manager::showAlone(const QString& ip) {
    spdlog::info("show alone {}", text(ip));
    alone = ip;
    updateWindows();
}

void client_window_manager::stopSender(const QString& ip) {
    client_window* w = findWindow(ip);
    if (!w || w->pageTypeQuiet() == client_window::Nothing) return;
    spdlog::info("stop sender {}", text(ip));
    if (links) links->disableReconnect(ip);
    // Recorded as showing nothing: the next arrangement leaves it out and disconnects it.
    w->updateUI(client_window::Nothing);
}

void client_window_manager::hideWindows() {
    spdlog::info("hideAllWindow");
    QList<client_window*> windows;
    {
        QMutexLocker locker(&lock);
        windows = allWindows;
    }
    for (client_window* w : windows) {
        w->changeToWidget(client_window::Nothing);
        spdlog::info("hide {} main type", text(w->address()));
    }
}

qint64 client_window_manager::holdMs() {
    bool ok = false;
    const qint64 seconds = qEnvironmentVariable("TAVORA_HOLD_S").toLongLong(&ok);
    return (ok && seconds > 0 ? seconds : 600) * 1000;
}

bool client_window_manager::needsApproval(const client_window* w, int type) const {
    if (settings::askBeforeShowing()) return true;
    // With a password set, a mirroring sender that never proved it does not show by itself.
    const QString password = settings::devicePassword();
    const QString key = w->address();
    if (password.isEmpty() || type != client_window::Mirror ||
        key.contains(QLatin1String(" browser ")))
        return false;
    QMutexLocker locker(&lock);
    const auto it = verified.constFind(key);
    return it == verified.constEnd() || *it != password;
}

void client_window_manager::sortIntoLobby() {
    QStringList stop;
    for (client_window* w : std::as_const(allWindows)) {
        const int type = w->pageTypeQuiet();
        const QString key = w->address();
        if (type == client_window::Nothing || type == client_window::File) {
            seen.removeAll(w);
            QMutexLocker locker(&lock);
            lobby.removeAll(key);
            continue;
        }
        if (seen.contains(w)) continue;
        seen.append(w);
        const bool wait = isHeld(addressOf(key)) || needsApproval(w, type);
        if (isHeld(addressOf(key))) stop.append(key);
        QMutexLocker locker(&lock);
        if (wait && !lobby.contains(key)) lobby.append(key);
        // A newcomer that waits does not take the turn from the one on screen.
        if (wait && currentIp == key) currentIp = placedCurrent;
    }
    // A held sender back already: ended once this arrangement is over.
    for (const QString& key : std::as_const(stop)) {
        spdlog::info("held sender {} refused", text(key));
        QMetaObject::invokeMethod(
            this, [this, key] { stopSender(key); }, Qt::QueuedConnection);
    }
}

QStringList client_window_manager::lobbyKeys() const {
    QMutexLocker locker(&lock);
    return lobby;
}

bool client_window_manager::inLobby(const QString& key) const {
    QMutexLocker locker(&lock);
    return lobby.contains(key);
}

void client_window_manager::admit(const QString& key) {
    {
        QMutexLocker locker(&lock);
        if (!lobby.removeAll(key)) return;
    }
    spdlog::info("admit {}", text(key));
    // Its turn now: with several at once off it replaces the one on screen.
    setCurrentIp(key);
    updateWindows();
}

void client_window_manager::stopAndHold(const QString& key) {
    const QString address = addressOf(key);
    client_window* w = findWindow(key);
    const QString name = w ? w->connectionInfoCopy().name : QString();
    {
        QMutexLocker locker(&lock);
        const qint64 until = QDateTime::currentMSecsSinceEpoch() + holdMs();
        for (qsizetype i = 0; i < held.size(); ++i)
            if (held[i].address == address) held.removeAt(i--);
        held.append({address, name.isEmpty() ? address : name, until});
        lobby.removeAll(key);
    }
    spdlog::info("hold {} for {} s", text(address), holdMs() / 1000);
    // Every window of the address: its mirror and each of its browser shares.
    for (client_window* other : std::as_const(allWindows))
        if (addressOf(other->address()) == address) stopSender(other->address());
}

void client_window_manager::endAll() {
    QStringList keys;
    for (client_window* w : std::as_const(allWindows))
        if (w->pageTypeQuiet() != client_window::Nothing) keys.append(w->address());
    for (const QString& key : std::as_const(keys))
        stopAndHold(key);
}

void client_window_manager::allowAgain(const QString& address) {
    QMutexLocker locker(&lock);
    for (qsizetype i = 0; i < held.size(); ++i)
        if (held[i].address == address) held.removeAt(i--);
}

QList<client_window_manager::Hold> client_window_manager::holds() const {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QMutexLocker locker(&lock);
    QList<Hold> running;
    for (const Hold& h : held)
        if (h.untilMs > now) running.append(h);
    return running;
}

bool client_window_manager::isHeld(const QString& address) const {
    for (const Hold& h : holds())
        if (h.address == address) return true;
    return false;
}

void client_window_manager::passwordPassed(const QString& address, const QString& password) {
    QMutexLocker locker(&lock);
    if (!verified.contains(address) && verified.size() >= 4096) verified.clear();
    verified.insert(address, password);
}

client_window_manager::Standing client_window_manager::standing(const QString& key) const {
    QMutexLocker locker(&lock);
    return standings.value(key, Standing::Shown);
}

void client_window_manager::keepAboveSenders(QWidget* w) {
    controls.removeAll(nullptr);
    if (!controls.contains(w)) controls.append(w);
}

void client_window_manager::labelTiles() {
    // Names only where there is more than one tile: a sender alone needs none.
    const bool on = settings::tileNamesEnabled() && activeWindows.size() > 1;
    for (auto it = nameTags.begin(); it != nameTags.end(); ++it)
        it.value()->hide();
    if (!on) return;
    for (client_window* w : std::as_const(activeWindows)) {
        auto* tag = static_cast<QLabel*>(nameTags.value(w));
        if (!tag) {
            tag = new QLabel(w);
            tag->setObjectName(QStringLiteral("tile_name"));
            tag->setTextFormat(Qt::PlainText);
            tag->setStyleSheet(QStringLiteral(
                "color:white; background-color:rgba(0,0,0,160); padding:3px 8px; font-size:15px;"));
            nameTags.insert(w, tag);
        }
        const QString name = w->connectionInfoCopy().name;
        tag->setText(name.isEmpty() ? w->address().section(QLatin1Char(' '), 0, 0) : name.left(64));
        tag->adjustSize();
        tag->move(8, w->height() - tag->height() - 8);
        tag->show();
        tag->raise();
    }
}
