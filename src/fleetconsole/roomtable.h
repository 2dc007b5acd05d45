#pragma once
// What the console knows of the fleet, rebuilt from the broker's messages alone (the
// retained state and online flag of every room, then the live events and replies).
// One thread (the console's main thread).
#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <deque>
#include <functional>

namespace console {

struct Room {
    QString id;     // <group>/<room> as in the topics
    QString group;  // "" at the top
    QString room;
    bool online = false;
    QJsonObject state;
    qint64 seenMs = 0;               // last message, ms since the epoch
    std::deque<QJsonObject> events;  // newest last, at most kMaxEvents
    QByteArray screenshot;           // newest JPEG
    qint64 screenshotMs = 0;
};

class RoomTable {
public:
    static constexpr int kMaxRooms = 20000;
    static constexpr int kMaxEvents = 50;
    static constexpr int kMaxStateBytes = 32 * 1024;
    static constexpr int kMaxScreenshotBytes = 512 * 1024;

    // One message of `tavora/<group>/<room>/<kind>`; others are ignored. Returns the
    // room's id, empty when nothing was taken.
    QString take(const QByteArray& topic, const QByteArray& payload, qint64 nowMs);

    QJsonArray list(const QString& group) const;  // rooms in `group` and below ("" all)
    QJsonObject detail(const QString& id) const;
    const Room* room(const QString& id) const;
    QByteArray metrics() const;  // Prometheus text
    int size() const { return int(rooms_.size()); }

    // A share that started, for the usage history (room id, ms since the epoch).
    std::function<void(const QString&, qint64)> onShareStarted;

private:
    static QJsonObject summary(const Room& r);
    QMap<QString, Room> rooms_;  // sorted by id for the grid
    QHash<QString, qint64> eventCounts_;
    qint64 dropped_ = 0;
};

// Splits a topic into room id and kind; false when it is not a room's.
bool splitTopic(const QByteArray& topic, QString* id, QString* kind);

}  // namespace console
