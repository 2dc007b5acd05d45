#pragma once
// Looks at the window manager on the GUI thread, once a second (never per frame) and
// whenever its windows are arranged anew, and publishes what the moderator page
// shows; also carries out the moderator's actions
// there, through the same window-manager and settings paths as the receiver's own
// controls. The share thread only posts to it.
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

namespace moderation {

class RoomWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 1000;

    // Made on the GUI thread at start-up.
    static RoomWatcher* start();
    // Any thread: the action is queued to the GUI thread. `who` is the moderator's
    // address, for the log.
    static void showAlone(const QString& who, const QString& key);
    static void backToGrid(const QString& who);
    static void stopSender(const QString& who, const QString& key);
    static void setMultiScreen(const QString& who, bool on);
    // The room password was changed by the moderator (already stored): the screen follows.
    static void passwordChanged(const QString& who);
    static void admit(const QString& who, const QString& key);
    static void decline(const QString& who, const QString& key);
    static void allowAgain(const QString& who, const QString& address);
    static void endAll(const QString& who);
    static void setAskBeforeShowing(const QString& who, bool on);
    static void setMuted(const QString& who, bool on);

    // GUI thread: publishes the room now.
    void refresh();

private:
    explicit RoomWatcher(QObject* parent = nullptr);
    static void onGui(std::function<void(RoomWatcher*)> work);

    QTimer timer_;
    QHash<QString, qint64> since_;  // key -> first seen showing, ms since the epoch
};

}  // namespace moderation
