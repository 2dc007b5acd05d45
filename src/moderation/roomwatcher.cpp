/*
 * Builds the moderator's picture of the room from the window manager and the settings, and carries
 * out the moderator's actions. Reading and acting meet on the GUI thread: refresh() fills a
 * RoomView from scratch and hands it to publishRoom(), while the static action methods log the
 * request and queue their work there through onGui(), which refreshes afterwards. Sound takes a
 * separate path, on the global thread pool, and reports through publishMuted() instead of a
 * refresh. start() must have run before an action can have effect, except for setMuted(), which
 * does not use the watcher.
 */
#include "moderation/roomwatcher.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThreadPool>

#include "app/config.h"
#include "app/randompassword.h"
#include "app/settings.h"
#include "app/tavoramanager.h"
#include "fleet/fleetevents.h"
#include "moderation/moderatorpassword.h"
#include "moderation/roomview.h"
#include "presentation/client_window.h"
#include "presentation/client_window_manager.h"
#include "presentation/pinDialog/pindialog.h"

namespace moderation {
namespace {
// Set by start() and read again in the work that onGui() queues; while it is null, queued actions
// are dropped.
RoomWatcher* theWatcher = nullptr;  // GUI thread

QString kindOf(const client_window* w, int type) {
    // Browser senders have the Mirror page type too, so the key tells them apart: "<address>
    // browser 2" gives "browser", a plain "<address>" gives "mirror".
    switch (type) {
        case client_window::Mirror:
            return w->address().contains(QLatin1String(" browser ")) ? QStringLiteral("browser")
                                                                     : QStringLiteral("mirror");
        case client_window::Video:
            return QStringLiteral("video");
        case client_window::Audio:
            return QStringLiteral("audio");
        case client_window::Image:
            return QStringLiteral("picture");
        default:
            return QStringLiteral("file");
    }
}

// The sound server may take a while to answer: never on the GUI or share thread.
void readMuted() {
    // Without a system volume nothing is published, so the muted state stays as it was.
    QThreadPool::globalInstance()->start([] {
        if (auto* volume = tavoramanager::instance()->systemVolume()) publishMuted(volume->muted());
    });
}
}  // namespace

RoomWatcher::RoomWatcher(QObject* parent) : QObject(parent) {
    connect(&timer_, &QTimer::timeout, this, &RoomWatcher::refresh);
    // The first tick comes a full interval after this, so start() calls refresh() itself to have a
    // room published at once.
    timer_.start(kIntervalMs);
    // Senders coming and going are published as they happen, so a moderator who logs
    // in never gets a room older than its sender list; the timer keeps the figures
    // and thumbnails fresh in between.
    connect(client_window_manager::instance(), &client_window_manager::roomChanged, this,
            &RoomWatcher::refresh);
}

// Later calls return the same watcher and repeat none of the set-up. The stored password is sealed
// before the first refresh(), which already asks whether a moderator password is set.
RoomWatcher* RoomWatcher::start() {
    if (!theWatcher) {
        // A plain moderator password written into the settings file is kept only as a digest.
        sealStoredModeratorPassword();
        theWatcher = new RoomWatcher(client_window_manager::instance());
        theWatcher->refresh();
        tavoramanager::instance();  // made here, on the GUI thread, before any worker asks
        readMuted();
    }
    return theWatcher;
}

// Leaves view.muted at -1: asking the sound server here could block the GUI thread, so that value
// travels through publishMuted() alone.
void RoomWatcher::refresh() {
    client_window_manager* manager = client_window_manager::instance();
    const QList<client_window*> shown = manager->activeWindowList();
    RoomView view;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Collects only the senders met in this pass and then replaces since_, so senders that left
    // are forgotten and the map cannot grow without end. A sender first seen at 5000 still has
    // 5000 in the pass at 6000; if it is missing at 7000 and back at 8000, it counts from 8000.
    QHash<QString, qint64> since;
    for (client_window* w : manager->allWindowList()) {
        const int type = w->pageTypeQuiet();
        // Evicted senders were told to stop and disconnected: no longer in the room.
        if (type == client_window::Nothing || manager->wasEvicted(w->address())) continue;
        SenderView s;
        s.key = w->address();
        // Cuts the key at its first space: "<address> browser 2" becomes "<address>", and a key
        // without a space stays whole.
        s.address = s.key.section(QLatin1Char(' '), 0, 0);
        s.kind = kindOf(w, type);
        // Only Mirror windows, browser senders included, are asked for a name; the other kinds are
        // listed under their address.
        const QString name =
            type == client_window::Mirror ? w->connectionInfoCopy().name : QString();
        s.name = name.isEmpty() ? s.address : name;
        // The kind is part of the lookup key, so a window that goes from video to picture starts a
        // new time although its address is unchanged.
        s.sinceMs = since_.value(s.key + s.kind, now);
        since.insert(s.key + s.kind, s.sinceMs);
        s.waiting = manager->inLobby(s.key);
        // Being in the lobby overrides the rest: a waiting sender is never reported as shown, even
        // if its window is in the active list.
        s.shown = !s.waiting && shown.contains(w) && !w->isHidden();
        s.thumbnail = w->thumbnail();
        view.senders.append(s);
    }
    since_ = since;
    for (const client_window_manager::Hold& h : manager->holds())
        view.held.append({h.address, h.name, h.untilMs});
    view.askBeforeShowing = settings::askBeforeShowing();
    view.moderatorPassword = moderatorPasswordSet();
    view.alone = manager->aloneIp();
    view.multiScreen = settings::multiScreenEnabled();
    view.password = settings::devicePassword();
    view.roomName = settings::deviceName();
    publishRoom(view);
}

// Returns before the work has run, also when called on the GUI thread, so callers get no result.
// The work must capture its values by copy, as the caller's strings may be gone by then. The
// refresh() afterwards publishes the outcome without waiting up to a second for the timer.
void RoomWatcher::onGui(std::function<void(RoomWatcher*)> work) {
    QMetaObject::invokeMethod(
        client_window_manager::instance(),
        [work] {
            if (!theWatcher) return;
            work(theWatcher);
            theWatcher->refresh();
        },
        Qt::QueuedConnection);
}

void RoomWatcher::showAlone(const QString& who, const QString& key) {
    TAVORA_LOG("moderator %s: show %s alone", qPrintable(who), qPrintable(key));
    // Posted on the calling thread before the action is queued: the log line and the event record
    // the request, not whether it had an effect.
    fleet::postEvent(QStringLiteral("moderator"),
                     {{QStringLiteral("action"), QStringLiteral("show alone")},
                      {QStringLiteral("address"), who}});
    // The key comes from a view that may be out of date, so it is checked against the windows
    // present when the work runs. A key whose window is gone or has nothing on its page changes
    // nothing.
    onGui([key](RoomWatcher*) {
        client_window_manager* manager = client_window_manager::instance();
        for (client_window* w : manager->allWindowList())
            if (w->address() == key && w->pageTypeQuiet() != client_window::Nothing)
                manager->showAlone(key);
    });
}

void RoomWatcher::backToGrid(const QString& who) {
    TAVORA_LOG("moderator %s: back to the grid", qPrintable(who));
    fleet::postEvent(QStringLiteral("moderator"),
                     {{QStringLiteral("action"), QStringLiteral("back to grid")},
                      {QStringLiteral("address"), who}});
    // An empty key stands for the grid, matching RoomView::alone, which is empty there.
    onGui([](RoomWatcher*) { client_window_manager::instance()->showAlone(QString()); });
}

void RoomWatcher::stopSender(const QString& who, const QString& key) {
    TAVORA_LOG("moderator %s: stop %s", qPrintable(who), qPrintable(key));
    fleet::postEvent(
        QStringLiteral("moderator"),
        {{QStringLiteral("action"), QStringLiteral("stop")}, {QStringLiteral("address"), who}});
    onGui([key](RoomWatcher*) { client_window_manager::instance()->stopAndHold(key); });
}

void RoomWatcher::admit(const QString& who, const QString& key) {
    TAVORA_LOG("moderator %s: show %s", qPrintable(who), qPrintable(key));
    onGui([key](RoomWatcher*) { client_window_manager::instance()->admit(key); });
}

void RoomWatcher::decline(const QString& who, const QString& key) {
    TAVORA_LOG("moderator %s: decline %s", qPrintable(who), qPrintable(key));
    onGui([key](RoomWatcher*) { client_window_manager::instance()->decline(key); });
}

// Takes an address, not a window key, because a held sender is listed in HeldView by its address.
void RoomWatcher::allowAgain(const QString& who, const QString& address) {
    TAVORA_LOG("moderator %s: allow %s again", qPrintable(who), qPrintable(address));
    onGui([address](RoomWatcher*) { client_window_manager::instance()->allowAgain(address); });
}

void RoomWatcher::endAll(const QString& who) {
    TAVORA_LOG("moderator %s: end all", qPrintable(who));
    onGui([](RoomWatcher*) { client_window_manager::instance()->endAll(); });
}

void RoomWatcher::setAskBeforeShowing(const QString& who, bool on) {
    TAVORA_LOG("moderator %s: ask before showing %s", qPrintable(who), on ? "on" : "off");
    // The setting is stored before the signal goes out, so whoever reads it in response gets the
    // new value, as does the refresh() that follows.
    onGui([on](RoomWatcher*) {
        settings::setAskBeforeShowing(on);
        emit tavoramanager::instance()->notify_updateUI();
    });
}

void RoomWatcher::setMultiScreen(const QString& who, bool on) {
    TAVORA_LOG("moderator %s: several at once %s", qPrintable(who), on ? "on" : "off");
    fleet::postEvent(QStringLiteral("moderator"),
                     {{QStringLiteral("action"), QStringLiteral("several at once")},
                      {QStringLiteral("address"), who}});
    // The order matters: the new setting has to be in place before the interface is told and the
    // windows are arranged by it.
    onGui([on](RoomWatcher*) {
        settings::setMultiScreenEnabled(on);
        emit tavoramanager::instance()->notify_updateUI();
        // Off: the grid keeps only the sender whose turn it is, like a sender's switch.
        client_window_manager::instance()->updateWindows();
    });
}

void RoomWatcher::passwordChanged(const QString& who) {
    TAVORA_LOG("moderator %s: new password", qPrintable(who));
    fleet::postEvent(QStringLiteral("moderator"),
                     {{QStringLiteral("action"), QStringLiteral("new password")},
                      {QStringLiteral("address"), who}});
    // Stores nothing itself: the password must already be in the settings, from where the
    // refresh() after this work copies it into the view.
    onGui([](RoomWatcher*) {
        emit tavoramanager::instance()->notify_updateUI();
        PinDialog::instance()->updateWindowEvent();
    });
}

void RoomWatcher::setMuted(const QString& who, bool on) {
    TAVORA_LOG("moderator %s: sound %s", qPrintable(who), on ? "muted" : "on");
    fleet::postEvent(
        QStringLiteral("moderator"),
        {{QStringLiteral("action"), QStringLiteral("sound")}, {QStringLiteral("address"), who}});
    // Goes to the thread pool instead of onGui() because the sound server may be slow to answer.
    // What gets published is the state read back from the output, not the requested one, so after
    // a failed change the moderator still sees what the output reports, or -1 if that is unknown.
    QThreadPool::globalInstance()->start([on] {
        platform::ISystemVolume* volume = tavoramanager::instance()->systemVolume();
        if (!volume) return;
        if (!volume->setMuted(on)) TAVORA_LOG("moderator: the sound output could not be changed");
        publishMuted(volume->muted());
    });
}

}  // namespace moderation

// Compiled here, not in a separate generated unit: the objects of this library then
// carry their meta-object code under every generator (a program built alone links).
#include "moc_roomwatcher.cpp"
