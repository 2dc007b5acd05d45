#pragma once
// What the moderator sees of the room, as one value: made on the GUI thread from the
// window manager's state (RoomWatcher), read by the share thread. Cheap to copy.
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace moderation {

struct SenderView {
    QString key;           // the window's key: the sender's address, or "<address> browser <n>"
    QString name;          // as the sender names itself, else its address
    QString address;       // the sender's address
    QString kind;          // mirror, browser, video, audio, picture, file
    qint64 sinceMs = 0;    // since when, ms since the epoch
    bool shown = false;    // placed on the screen now (not hidden for another one)
    bool waiting = false;  // in the lobby, waiting for the moderator
    QByteArray thumbnail;  // JPEG, empty when there is none
};

struct HeldView {
    QString address;
    QString name;
    qint64 untilMs = 0;  // ms since the epoch
};

struct RoomView {
    QList<SenderView> senders;
    QList<HeldView> held;  // stopped by the moderator, kept out until untilMs
    bool askBeforeShowing = false;
    bool moderatorPassword = false;  // a moderator password of its own is set
    QString alone;                   // the sender shown alone, empty in the grid
    bool multiScreen = false;
    QString password;
    QString roomName;
    int muted = -1;  // -1 unknown, else 0/1
    bool valid = false;
};

// The newest view (any thread); published by the GUI thread.
RoomView currentRoom();
void publishRoom(const RoomView& view);
void publishMuted(int muted);  // any thread
// How many moderator sessions are open (any thread).
void publishModerators(int count);
int moderatorsLoggedIn();

// A plain word for how a sender's pictures arrive, from its figures (a window's
// statistics as JSON): "behind" when pictures reach the screen late, "stuttering" when
// many of those arriving are not shown, else "smooth"; empty without figures.
QString qualityWord(const QJsonObject& figures);

// The view as the JSON interface gives it; thumbnails as data: URLs when asked for.
QJsonObject roomJson(const RoomView& view, bool thumbnails);

}  // namespace moderation
