#include "fleetconsole/consoleapi.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QUrl>

#include "fleet/fleetcommand.h"
#include "fleetconsole/feed.h"
#include "fleetconsole/history.h"
#include "fleetconsole/roomtable.h"

namespace console {
namespace {
Reply json(const QJsonObject& o, int status = 200) {
    return {status, "application/json", QJsonDocument(o).toJson(QJsonDocument::Compact), {}};
}
Reply error(const char* what, int status) {
    return json({{QStringLiteral("error"), QString::fromLatin1(what)}}, status);
}
// What follows `prefix` in the path ("/api/room/" + id), decoded.
QString after(const QByteArray& path, const char* prefix) {
    return QUrl::fromPercentEncoding(path.mid(qsizetype(qstrlen(prefix))));
}
}  // namespace

ConsoleApi::ConsoleApi(RoomTable& rooms, Feed& feed, History& history, QString adminPassword,
                       int port)
    : rooms_(rooms),
      feed_(feed),
      history_(history),
      adminPassword_(std::move(adminPassword)),
      port_(port),
      attempts_([this] { return clock_.elapsed(); }),
      sessions_([this] { return clock_.elapsed(); }) {
    clock_.start();
}

Reply ConsoleApi::file(const QString& name, const QByteArray& type) const {
    QFile f(QStringLiteral(":/fleet/") + name);
    if (!f.open(QIODevice::ReadOnly)) return error("not-found", 404);
    return {200, type, f.readAll(), {}};
}

Reply ConsoleApi::handle(const moderation::Request& r, const QString& peer) {
    const QByteArray path = r.path;
    if (path == "/" || path == "/index.html")
        return file(QStringLiteral("fleet.html"), "text/html; charset=utf-8");
    if (path == "/fleet.js") return file(QStringLiteral("fleet.js"), "text/javascript");
    if (path == "/style.css") return file(QStringLiteral("moderate.css"), "text/css");
    if (path == "/metrics") return {200, "text/plain; version=0.0.4", rooms_.metrics(), {}};
    if (r.method == "POST" && !moderation::sameSite(r.origin, r.host, r.fetchSite, port_))
        return error("origin", 403);
    if (path == "/api/login" && r.method == "POST") return login(r, peer);
    if (!sessions_.check(r.cookie, adminPassword_)) return error("login", 401);
    if (path == "/api/logout" && r.method == "POST") {
        sessions_.close(r.cookie);
        return json({{QStringLiteral("ok"), true}});
    }
    if (path == "/api/rooms" || path.startsWith("/api/rooms/")) {
        const QJsonArray list = rooms_.list(after(path, "/api/rooms/"));
        int online = 0;
        for (const QJsonValue& v : list)
            online += v.toObject().value(QStringLiteral("online")).toBool();
        return json({{QStringLiteral("rooms"), list},
                     {QStringLiteral("online"), online},
                     {QStringLiteral("broker"), feed_.connected()}});
    }
    if (path.startsWith("/api/room/")) {
        const QJsonObject o = rooms_.detail(after(path, "/api/room/"));
        return o.isEmpty() ? error("no-room", 404) : json(o);
    }
    if (path.startsWith("/api/screenshot/")) {
        const Room* room = rooms_.room(after(path, "/api/screenshot/"));
        if (!room || room->screenshot.isEmpty()) return error("no-screenshot", 404);
        return {200, "image/jpeg", room->screenshot, {}};
    }
    if (path == "/api/history.csv") return {200, "text/csv; charset=utf-8", history_.csv(), {}};
    if (path == "/api/command" && r.method == "POST") return command(r);
    return error("not-found", 404);
}

Reply ConsoleApi::login(const moderation::Request& r, const QString& peer) {
    if (attempts_.lockedForMs(peer) > 0) return error("locked", 429);
    const auto body = moderation::jsonBody(r.body);
    const QString given =
        body ? body->value(QStringLiteral("password")).toString().left(128) : QString();
    if (adminPassword_.isEmpty() || !control::sameSecret(adminPassword_, given)) {
        if (const qint64 ms = attempts_.recordFailure(peer))
            qWarning("console: logins from %s refused for %lld s", qPrintable(peer),
                     (long long)(ms / 1000));
        return error("password", 401);
    }
    attempts_.recordSuccess(peer);
    const QByteArray token = sessions_.open(adminPassword_, peer);
    Reply reply = json({{QStringLiteral("ok"), true}});
    reply.setCookie = QByteArray(moderation::kCookieName) + '=' + token +
                      "; Path=/; Secure; HttpOnly; SameSite=Strict";
    return reply;
}

Reply ConsoleApi::command(const moderation::Request& r) {
    const auto body = moderation::jsonBody(r.body);
    if (!body) return error("json", 400);
    QJsonObject order = *body;
    const QString target = order.take(QStringLiteral("target")).toString();
    const QString where = order.take(QStringLiteral("where")).toString();
    QString topic;
    if (target == QLatin1String("all"))
        topic = QStringLiteral("tavora/all/cmd");
    else if (target == QLatin1String("group") || target == QLatin1String("room"))
        topic = QStringLiteral("tavora/") + where + QStringLiteral("/cmd");
    QString id, kind;
    if (topic.isEmpty() || where.contains(QLatin1Char('+')) || where.contains(QLatin1Char('#')) ||
        (target == QLatin1String("room") && !rooms_.room(where)) ||
        where.contains(QLatin1String("//")))
        return error("target", 400);
    const QString cmdId = QStringLiteral("console-%1-%2")
                              .arg(QDateTime::currentMSecsSinceEpoch())
                              .arg(++commandCount_);
    order.insert(QStringLiteral("id"), cmdId);
    order.insert(QStringLiteral("expires"), double(QDateTime::currentMSecsSinceEpoch() + 60000));
    const QByteArray payload = QJsonDocument(order).toJson(QJsonDocument::Compact);
    // The rooms check again; checked here too so that the page hears of a mistake at once.
    const fleet::Command parsed = fleet::parseCommand(payload, QDateTime::currentMSecsSinceEpoch());
    if (!parsed.ok()) return json({{QStringLiteral("error"), parsed.error}}, 400);
    if (!feed_.publish(topic, payload)) return error("broker", 503);
    return json({{QStringLiteral("id"), cmdId}, {QStringLiteral("topic"), topic}});
}

}  // namespace console
