/*
 * Holds the latest published state of the room and turns a view of it into JSON with a quality
 * word for each sender. Publishers replace the shared state under a mutex and currentRoom hands
 * out a copy, so roomJson works on its own view without holding that lock. The mute state and the
 * number of moderators are published separately from the room.
 */
#include "moderation/roomview.h"

#include <QHash>
#include <QJsonArray>
#include <QMutex>
#include <atomic>

#include "stats/statsregistry.h"

namespace moderation {
namespace {
QMutex roomMutex;
RoomView room;   // guarded by roomMutex
// Negative until publishMuted stores something else; roomJson reports a negative value as null.
int muted = -1;  // guarded by roomMutex
std::atomic<int> moderators{0};
}  // namespace

RoomView currentRoom() {
    QMutexLocker lock(&roomMutex);
    RoomView view = room;
    // The separately published value wins, so whatever publishRoom's view carried in this field
    // has no effect and a new room cannot undo a mute report.
    view.muted = muted;
    return view;
}

void publishRoom(const RoomView& view) {
    QMutexLocker lock(&roomMutex);
    room = view;
    // Set on the stored copy, whatever the caller's view says, so a reader can tell that a room
    // has been published.
    room.valid = true;
}

void publishMuted(int m) {
    QMutexLocker lock(&roomMutex);
    muted = m;
}

void publishModerators(int count) { moderators.store(count); }
int moderatorsLoggedIn() { return moderators.load(); }

// The tests run in order, so a stream that is both late and losing pictures is "behind". No
// figures at all give an empty word, not "smooth".
QString qualityWord(const QJsonObject& f) {
    if (f.isEmpty()) return {};
    // Arrival to paint beyond half a second reads as lagging behind the speaker.
    const QJsonValue p95 = f.value(QStringLiteral("latencyP95Ms"));
    if (p95.isDouble() && p95.toDouble() > 500) return QStringLiteral("behind");
    // At 30 received, fewer than 21 shown or more than 6 dropped counts as stuttering; at 4
    // received neither is looked at.
    const double received = f.value(QStringLiteral("receivedFps")).toDouble();
    const double shown = f.value(QStringLiteral("shownFps")).toDouble();
    const double dropped = f.value(QStringLiteral("droppedFps")).toDouble();
    // A still slide sends few pictures: only a stream that moves can stutter.
    if (received >= 5 && (shown < 0.7 * received || dropped > 0.2 * received))
        return QStringLiteral("stuttering");
    // Dropouts count only while the audio buffer is under 20 ms. The isDouble test matters because
    // a missing figure would read as 0 and pass for a nearly empty buffer.
    if (f.value(QStringLiteral("audioDropouts")).toInt() > 0 &&
        f.value(QStringLiteral("audioBufferMs")).isDouble() &&
        f.value(QStringLiteral("audioBufferMs")).toDouble() < 20)
        return QStringLiteral("stuttering");
    return QStringLiteral("smooth");
}

QJsonObject roomJson(const RoomView& view, bool thumbnails) {
    // The figures the windows keep anyway, by the same key the window manager uses.
    QHash<QString, QJsonObject> figures;
    // One snapshot serves all senders, so their figures come from the same reading and each sender
    // costs only a hash lookup.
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
        // A sender without figures still gets both keys, with null for "stats" and an empty
        // "quality".
        o.insert(QStringLiteral("stats"),
                 found == figures.constEnd() ? QJsonValue() : QJsonValue(*found));
        o.insert(QStringLiteral("quality"),
                 found == figures.constEnd() ? QString() : qualityWord(*found));
        // When thumbnails are not asked for the key is left out; an empty string means they were
        // asked for but this sender has none.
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
    // "layout" is derived from view.alone, so the two cannot disagree. "muted" has three outcomes:
    // -1 gives null, 1 true and 0 false.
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
