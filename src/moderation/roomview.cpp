#include "moderation/roomview.h"

#include <QHash>
#include <QJsonArray>
#include <QMutex>

#include "stats/statsregistry.h"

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
    // The figures the windows keep anyway, by the same key the window manager uses.
    QHash<QString, QJsonObject> figures;
    for (const stats::WindowStats& w : stats::Registry::instance().snapshot())
        figures.insert(w.key, w.toJson());
    QJsonArray senders;
    for (const SenderView& s : view.senders) {
        QJsonObject o{{QStringLiteral("id"), s.key},
                      {QStringLiteral("name"), s.name},
                      {QStringLiteral("address"), s.address},
                      {QStringLiteral("kind"), s.kind},
                      {QStringLiteral("since"), double(s.sinceMs)},
                      {QStringLiteral("shown"), s.shown},
                      {QStringLiteral("waiting"), s.waiting}};
        const auto found = figures.constFind(s.key);
        o.insert(QStringLiteral("stats"),
                 found == figures.constEnd() ? QJsonValue() : QJsonValue(*found));
        if (thumbnails)
            o.insert(QStringLiteral("thumbnail"),
                     s.thumbnail.isEmpty() ? QString()
                                           : QStringLiteral("data:image/jpeg;base64,") +
                                                 QString::fromLatin1(s.thumbnail.toBase64()));
        senders.append(o);
    }
    QJsonArray held;
    for (const HeldView& h : view.held)
        held.append(QJsonObject{{QStringLiteral("address"), h.address},
                                {QStringLiteral("name"), h.name},
                                {QStringLiteral("until"), double(h.untilMs)}});
    return {{QStringLiteral("senders"), senders},
            {QStringLiteral("held"), held},
            {QStringLiteral("askBeforeShowing"), view.askBeforeShowing},
            {QStringLiteral("moderatorPassword"), view.moderatorPassword},
            {QStringLiteral("layout"),
             view.alone.isEmpty() ? QStringLiteral("grid") : QStringLiteral("alone")},
            {QStringLiteral("alone"), view.alone},
            {QStringLiteral("multiScreen"), view.multiScreen},
            {QStringLiteral("password"), view.password},
            {QStringLiteral("room"), view.roomName},
            {QStringLiteral("muted"), view.muted < 0 ? QJsonValue() : QJsonValue(view.muted == 1)}};
}

}  // namespace moderation
