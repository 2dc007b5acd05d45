/*
 * Turns broker messages into a table of rooms and renders it as JSON and as Prometheus text.
 * take() is the only writer: it splits the topic, finds or creates the room, then stores the
 * payload according to its kind. The readers list(), detail() and metrics() work from the same
 * map, and summary() supplies the fields that the first two share. Limits on rooms, events and
 * payload sizes bound what each room can hold.
 */
#include "fleetconsole/roomtable.h"

#include <QJsonDocument>
#include <QStringList>

namespace console {
namespace {
const QStringList kKinds = {QStringLiteral("state"), QStringLiteral("online"),
                            QStringLiteral("events"), QStringLiteral("reply"),
                            QStringLiteral("screenshot")};

QString escapeLabel(QString v) {
    // Backslashes go first, or those added for quotes and newlines would be doubled again. The
    // label a"b becomes a\"b.
    v.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    v.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    v.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return v;
}

// One sender with "shown" true is enough; a missing or differently typed field counts as not
// shown.
bool sharingNow(const QJsonObject& state) {
    for (const QJsonValue& s : state.value(QStringLiteral("senders")).toArray())
        if (s.toObject().value(QStringLiteral("shown")).toBool()) return true;
    return false;
}
}  // namespace

// Takes the last level as the kind and all between it and "tavora/" as the id:
// tavora/north/b2/101/state gives north/b2/101 and state. The outputs may be written even when the
// result is false, so use them only after true.
bool splitTopic(const QByteArray& topic, QString* id, QString* kind) {
    const QString t = QString::fromUtf8(topic);
    if (!t.startsWith(QLatin1String("tavora/")) || t.size() > 512) return false;
    const qsizetype slash = t.lastIndexOf(QLatin1Char('/'));
    if (slash <= 7) return false;  // "tavora/<kind>" names no room
    *kind = t.mid(slash + 1);
    *id = t.mid(7, slash - 7);
    if (!kKinds.contains(*kind) || id->isEmpty() || id->contains(QLatin1Char('+')) ||
        id->contains(QLatin1Char('#')))
        return false;
    // The name "all" is reserved as a first level: all and all/101 are refused, while hall/101
    // passes.
    return !id->startsWith(QLatin1String("all/")) && *id != QLatin1String("all");
}

QString RoomTable::take(const QByteArray& topic, const QByteArray& payload, qint64 nowMs) {
    QString id, kind;
    if (!splitTopic(topic, &id, &kind)) return {};
    auto it = rooms_.find(id);
    if (it == rooms_.end()) {
        // Only a room's own reports make it known; an empty retained message clears it.
        if ((kind != QLatin1String("state") && kind != QLatin1String("online")) ||
            payload.isEmpty())
            return {};
        if (rooms_.size() >= kMaxRooms) {
            // Counts messages, not rooms: an unknown room that reports three times while the table
            // is full adds 3. Known rooms are still updated.
            ++dropped_;
            return {};
        }
        it = rooms_.insert(id, Room{});
        it->id = id;
        const qsizetype slash = id.lastIndexOf(QLatin1Char('/'));
        // For north/b2/101 the group is north/b2 and the room 101; an id without a slash has an
        // empty group.
        it->group = slash < 0 ? QString() : id.left(slash);
        it->room = id.mid(slash + 1);
    }
    if (kind == QLatin1String("state") && payload.isEmpty()) {
        // Events and screenshot go with the room, but its share of eventCounts_ stays. The
        // iterator is invalid from here, hence the immediate return.
        rooms_.erase(it);  // the room's retained report was cleared: it left the fleet
        return id;
    }
    Room& r = *it;
    // Set before the size checks, so even a message that is then refused counts as a sign of life.
    r.seenMs = nowMs;
    if (kind == QLatin1String("online")) {
        // Only the exact bytes true mean online; any other payload, an empty one included, means
        // offline.
        r.online = payload == "true";
    } else if (kind == QLatin1String("state")) {
        if (payload.size() > kMaxStateBytes) return {};
        const QJsonDocument doc = QJsonDocument::fromJson(payload);
        // A payload that is not a JSON object leaves the previous state in place, as an oversized
        // one does.
        if (doc.isObject()) r.state = doc.object();
    } else if (kind == QLatin1String("screenshot")) {
        if (payload.size() > kMaxScreenshotBytes) return {};
        // An empty payload clears the picture, and detail() then reports a null screenshotAt.
        r.screenshot = payload;
        r.screenshotMs = nowMs;
    } else {
        if (payload.size() > kMaxStateBytes) return {};
        QJsonObject o = QJsonDocument::fromJson(payload).object();
        // Invalid JSON, a non-object and {} all end up empty here and are ignored.
        if (o.isEmpty()) return {};
        // Overwrites any kind inside the reply, so a reply cannot be counted as a started share.
        if (kind == QLatin1String("reply"))
            o.insert(QStringLiteral("kind"), QStringLiteral("reply"));
        const QString eventKind = o.value(QStringLiteral("kind")).toString().left(32);
        eventCounts_[eventKind] += 1;
        if (eventKind == QLatin1String("share_started") && onShareStarted)
            onShareStarted(id, nowMs);
        r.events.push_back(o);
        // The 51st event pushes out the oldest.
        if (int(r.events.size()) > kMaxEvents) r.events.pop_front();
    }
    return id;
}

QJsonObject RoomTable::summary(const Room& r) {
    const QJsonObject& s = r.state;
    QJsonArray alerts;
    if (!r.online) alerts.append(QStringLiteral("offline"));
    if (!s.value(QStringLiteral("lastError")).toString().isEmpty())
        alerts.append(s.value(QStringLiteral("lastError")).toString());
    // Exactly 80 is not busy yet, and a missing figure reads as 0.
    if (s.value(QStringLiteral("cpu")).toDouble() > 80) alerts.append(QStringLiteral("busy"));
    // State fields the room did not send are undefined, and QJsonObject leaves such keys out.
    return {{QStringLiteral("id"), r.id},
            {QStringLiteral("group"), r.group},
            {QStringLiteral("room"), r.room},
            {QStringLiteral("name"), s.value(QStringLiteral("name"))},
            {QStringLiteral("online"), r.online},
            {QStringLiteral("sharing"), sharingNow(s)},
            {QStringLiteral("senders"), s.value(QStringLiteral("senders")).toArray().size()},
            {QStringLiteral("version"), s.value(QStringLiteral("version"))},
            {QStringLiteral("cpu"), s.value(QStringLiteral("cpu"))},
            {QStringLiteral("memory"), s.value(QStringLiteral("memory"))},
            {QStringLiteral("message"), s.value(QStringLiteral("message"))},
            {QStringLiteral("alerts"), alerts},
            {QStringLiteral("seen"), double(r.seenMs)}};
}

QJsonArray RoomTable::list(const QString& group) const {
    QJsonArray out;
    for (const Room& r : rooms_)
        if (group.isEmpty() || r.group == group || r.group.startsWith(group + QLatin1Char('/')))
            out.append(summary(r));
    return out;
}

// The pointer leads into the map, so do not keep it past the next take(), which may erase the
// room.
const Room* RoomTable::room(const QString& id) const {
    auto it = rooms_.constFind(id);
    return it == rooms_.constEnd() ? nullptr : &*it;
}

QJsonObject RoomTable::detail(const QString& id) const {
    const Room* r = room(id);
    if (!r) return {};
    QJsonObject o = summary(*r);
    o.insert(QStringLiteral("state"), r->state);
    QJsonArray events;
    // Stored oldest first, sent newest first.
    for (auto e = r->events.rbegin(); e != r->events.rend(); ++e)
        events.append(*e);
    o.insert(QStringLiteral("events"), events);
    o.insert(QStringLiteral("screenshotAt"),
             r->screenshot.isEmpty() ? QJsonValue() : double(r->screenshotMs));
    return o;
}

QByteArray RoomTable::metrics() const {
    int online = 0, shares = 0;
    QString perRoom;
    for (const Room& r : rooms_) {
        online += r.online;
        shares += sharingNow(r.state);
        const QString labels = QStringLiteral("{room=\"%1\"}").arg(escapeLabel(r.id));
        perRoom += QStringLiteral("tavora_room_online%1 %2\n").arg(labels).arg(r.online ? 1 : 0);
        // A room that has not reported cpu gets neither line, rather than a misleading 0.
        if (r.state.contains(QStringLiteral("cpu")))
            perRoom +=
                QStringLiteral("tavora_room_cpu_percent%1 %2\ntavora_room_memory_bytes%1 %3\n")
                    .arg(labels)
                    .arg(r.state.value(QStringLiteral("cpu")).toDouble())
                    .arg(qint64(r.state.value(QStringLiteral("memory")).toDouble()));
    }
    QString out =
        QStringLiteral(
            "# TYPE tavora_rooms gauge\ntavora_rooms %1\n# TYPE tavora_rooms_online gauge\n"
            "tavora_rooms_online %2\n# TYPE tavora_shares_active gauge\n"
            "tavora_shares_active %3\n# TYPE tavora_rooms_dropped counter\n"
            "tavora_rooms_dropped %4\n# TYPE tavora_events_total counter\n")
            .arg(rooms_.size())
            .arg(online)
            .arg(shares)
            .arg(dropped_);
    // These counts live in memory and start again from nothing with the process, which Prometheus
    // counters allow for.
    for (auto it = eventCounts_.begin(); it != eventCounts_.end(); ++it)
        out += QStringLiteral("tavora_events_total{kind=\"%1\"} %2\n")
                   .arg(escapeLabel(it.key()))
                   .arg(it.value());
    out += QStringLiteral(
               "# TYPE tavora_room_online gauge\n# TYPE tavora_room_cpu_percent gauge\n"
               "# TYPE tavora_room_memory_bytes gauge\n") +
           perRoom;
    return out.toUtf8();
}

}  // namespace console
