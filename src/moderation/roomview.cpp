#include "moderation/roomview.h"

#include <QJsonArray>
#include <QMutex>

namespace moderation {
namespace {
QMutex roomMutex;
RoomView room;   // guarded by roomMutex
int muted = -1;  // guarded by roomMutex
}  // namespace

RoomView currentRoom() {
    QMutexLocker lock(&roomMutex);
    RoomView view = room;
    view.muted = muted;
    return view;
}

void publishRoom(const RoomView& view) {
    QMutexLocker lock(&roomMutex);
    room = view;
    room.valid = true;
}

void publishMuted(int m) {
    QMutexLocker lock(&roomMutex);
    muted = m;
}

QJsonObject roomJson(const RoomView& view, bool thumbnails) {
    QJsonArray senders;
    for (const SenderView& s : view.senders) {
        QJsonObject o{{QStringLiteral("id"), s.key},
                      {QStringLiteral("name"), s.name},
                      {QStringLiteral("address"), s.address},
                      {QStringLiteral("kind"), s.kind},
                      {QStringLiteral("since"), double(s.sinceMs)},
                      {QStringLiteral("shown"), s.shown}};
        if (thumbnails)
            o.insert(QStringLiteral("thumbnail"),
                     s.thumbnail.isEmpty() ? QString()
                                           : QStringLiteral("data:image/jpeg;base64,") +
                                                 QString::fromLatin1(s.thumbnail.toBase64()));
        senders.append(o);
    }
    return {{QStringLiteral("senders"), senders},
            {QStringLiteral("layout"),
             view.alone.isEmpty() ? QStringLiteral("grid") : QStringLiteral("alone")},
            {QStringLiteral("alone"), view.alone},
            {QStringLiteral("multiScreen"), view.multiScreen},
            {QStringLiteral("password"), view.password},
            {QStringLiteral("room"), view.roomName},
            {QStringLiteral("muted"), view.muted < 0 ? QJsonValue() : QJsonValue(view.muted == 1)}};
}

}  // namespace moderation
