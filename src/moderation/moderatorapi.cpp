#include "moderation/moderatorapi.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QUrl>
#include <QWebSocket>

#include "app/config.h"
#include "app/peerid.h"
#include "app/randompassword.h"
#include "app/settings.h"
#include "control/passwordattempts.h"
#include "fleet/fleetevents.h"
#include "moderation/moderatorpassword.h"
#include "moderation/roomview.h"
#include "moderation/roomwatcher.h"

namespace moderation {
namespace {
// Milliseconds since the first call. Changes to the system time do not affect it, so session ages
// and rate windows do not jump.
qint64 monotonicMs() {
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    return clock.elapsed();
}

QByteArray commonHeaders() {
    return "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
           "Content-Security-Policy: default-src 'self'; img-src 'self' data:; connect-src "
           "'self'; frame-ancestors 'none'\r\nReferrer-Policy: no-referrer\r\nConnection: "
           "close\r\n";
}

// Builds the whole response, headers included. Each line in extra must end with CRLF, because the
// blank line that ends the headers follows directly.
QByteArray respond(int status, const char* type, const QByteArray& body,
                   const QByteArray& extra = {}) {
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + statusText(status) +
           "\r\nContent-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n" + commonHeaders() + extra + "\r\n" + body;
}

QJsonObject error(const char* code) { return {{QStringLiteral("error"), QLatin1String(code)}}; }

bool loopback(const QString& ip) { return PeerId::fromText(ip).isLoopback(); }

// What a session is bound to: the moderator password while one is set (so that a new
// room password leaves the moderators logged in), else the room password.
QString credential() {
    const QString moderator = moderatorPasswordStored();
    return moderator.isEmpty() ? settings::devicePassword()
                               : QStringLiteral("moderator ") + moderator;
}

// Whether any password guards the page: without one it belongs to whoever sits at the PC.
bool guarded() { return moderatorPasswordSet() || !settings::devicePassword().isEmpty(); }

// A missing sender, or one that is not a string, becomes an empty string, which route() answers
// with 400.
QString senderOf(const QJsonObject& body) {
    return body.value(QStringLiteral("sender")).toString().left(128);
}
}  // namespace

QByteArray pageFile(const QByteArray& path) {
    // A fixed table: nothing the browser names is opened beyond these.
    struct File {
        const char* path;
        const char* resource;
        const char* type;
    };
    static const File files[] = {
        {"/moderate", ":/moderate/moderate.html", "text/html; charset=utf-8"},
        {"/moderate.js", ":/moderate/moderate.js", "text/javascript; charset=utf-8"},
        {"/moderate.css", ":/moderate/moderate.css", "text/css; charset=utf-8"},
    };
    for (const File& f : files) {
        if (path != f.path) continue;
        QFile file(QLatin1String(f.resource));
        // A resource that cannot be opened ends in the same 404 as an unknown path.
        if (!file.open(QIODevice::ReadOnly)) break;
        return respond(200, f.type, file.readAll());
    }
    return respond(404, "text/plain", "not found\n");
}

// login() uses attempts without a null check, so it must be valid for as long as this object
// handles requests. The push timer is only created here; addLive() starts it.
ModeratorApi::ModeratorApi(PasswordAttempts* attempts, QObject* parent)
    : QObject(parent), attempts_(attempts), sessions_(monotonicMs), pushTimer_(new QTimer(this)) {
    connect(pushTimer_, &QTimer::timeout, this, &ModeratorApi::push);
    usage_.sample();  // the first figure shown is then the use since start-up
}

bool ModeratorApi::digestChecksExceeded() {
    const qint64 second = monotonicMs() / 1000;
    if (digestSecond_ != second) {
        digestSecond_ = second;
        digestChecks_ = 0;
    }
    return ++digestChecks_ > kDigestChecksPerSecond;
}

// Counts requests per address in whole seconds of the monotonic clock, so calls at 1999 ms and
// 2000 ms fall into different windows. The count rises before the comparison: exactly
// kRequestsPerSecond requests pass and the next one is refused.
bool ModeratorApi::rateExceeded(const QString& ip) {
    const qint64 second = monotonicMs() / 1000;
    // Keeps the table from growing without limit; when a new address finds it full, the counts of
    // all addresses start again.
    if (!requests_.contains(ip) && requests_.size() >= 4096) requests_.clear();
    auto& entry = requests_[ip];
    if (entry.first != second) entry = {second, 0};
    return ++entry.second > kRequestsPerSecond;
}

bool ModeratorApi::authorised(const QByteArray& token, const QString& ip, bool refresh) {
    // Without a password the page belongs to whoever sits at the PC.
    if (!guarded() && !loopback(ip)) return false;
    const QString bound = credential();
    return refresh ? sessions_.check(token, bound) : sessions_.valid(token, bound);
}

QByteArray ModeratorApi::handle(const Request& request, const QString& ip, int port) {
    if (!request.path.startsWith("/api/")) return pageFile(request.path);
    // The limit comes before route(), so logins and requests that are refused later count too.
    // Page files are not counted.
    if (rateExceeded(ip)) return respond(429, "application/json", R"({"error":"rate"})");
    const Reply reply = route(request, ip, port);
    QByteArray extra;
    if (!reply.cookie.isEmpty()) extra = "Set-Cookie: " + reply.cookie + "\r\n";
    return respond(reply.status, "application/json; charset=utf-8",
                   QJsonDocument(reply.body).toJson(QJsonDocument::Compact), extra);
}

ModeratorApi::Reply ModeratorApi::route(const Request& request, const QString& ip, int port) {
    const QByteArray& path = request.path;
    const bool post = request.method == "POST";
    if (path == "/api/state") {
        if (post) return {405, error("method")};
        const bool passwordSet = guarded();
        if (passwordSet || loopback(ip)) {
            if (!authorised(request.cookie, ip)) {
                QJsonObject body = error("session");
                // Without a password the page on the PC itself logs in without asking.
                body.insert(QStringLiteral("passwordSet"), passwordSet);
                body.insert(QStringLiteral("moderatorPassword"), moderatorPasswordSet());
                return {401, body};
            }
        } else {
            return {403, error("no-password")};
        }
        // A read: still only from this port's own page when the browser says where from.
        if (!request.origin.isEmpty() &&
            !sameSite(request.origin, request.host, request.fetchSite, port))
            return {403, error("origin")};
        return {200, roomJson(currentRoom(), true)};
    }
    if (!post) return {405, error("method")};
    // Another site open in the moderator's browser must not act through it.
    if (!sameSite(request.origin, request.host, request.fetchSite, port)) {
        TAVORA_LOG("moderator %s: %s refused, origin \"%s\"", qPrintable(ip), path.constData(),
                   request.origin.left(100).constData());
        return {403, error("origin")};
    }
    const std::optional<QJsonObject> body = jsonBody(request.body);
    if (!body) return {400, error("body")};
    if (path == "/api/login") return login(*body, ip);
    if (!authorised(request.cookie, ip)) {
        TAVORA_LOG("moderator %s: %s refused, no session", qPrintable(ip), path.constData());
        return {401, error("session")};
    }
    const QJsonObject ok{{QStringLiteral("ok"), true}};
    if (path == "/api/logout") {
        TAVORA_LOG("moderator %s: logout", qPrintable(ip));
        sessions_.close(request.cookie);
        publishModerators(sessions_.count());
        return {
            200, ok,
            QByteArray(kCookieName) + "=; Path=/; Max-Age=0; Secure; HttpOnly; SameSite=Strict"};
    }
    if (path == "/api/show") {
        const QString key = senderOf(*body);
        if (key.isEmpty()) return {400, error("sender")};
        RoomWatcher::showAlone(ip, key);
        return {200, ok};
    }
    if (path == "/api/grid") {
        RoomWatcher::backToGrid(ip);
        return {200, ok};
    }
    if (path == "/api/stop") {
        const QString key = senderOf(*body);
        if (key.isEmpty()) return {400, error("sender")};
        RoomWatcher::stopSender(ip, key);
        return {200, ok};
    }
    if (path == "/api/admit" || path == "/api/decline") {
        const QString key = senderOf(*body);
        if (key.isEmpty()) return {400, error("sender")};
        if (path == "/api/admit")
            RoomWatcher::admit(ip, key);
        else
            RoomWatcher::decline(ip, key);
        return {200, ok};
    }
    if (path == "/api/allow") {
        const QString address = body->value(QStringLiteral("address")).toString().left(64);
        if (address.isEmpty()) return {400, error("address")};
        RoomWatcher::allowAgain(ip, address);
        return {200, ok};
    }
    if (path == "/api/endall") {
        RoomWatcher::endAll(ip);
        return {200, ok};
    }
    if (path == "/api/ask") {
        const QJsonValue on = body->value(QStringLiteral("on"));
        if (!on.isBool()) return {400, error("on")};
        RoomWatcher::setAskBeforeShowing(ip, on.toBool());
        return {200, ok};
    }
    if (path == "/api/multiscreen" || path == "/api/mute") {
        const QJsonValue on = body->value(QStringLiteral("on"));
        if (!on.isBool()) return {400, error("on")};
        if (path == "/api/mute")
            RoomWatcher::setMuted(ip, on.toBool());
        else
            RoomWatcher::setMultiScreen(ip, on.toBool());
        return {200, ok};
    }
    if (path == "/api/password") {
        // Stored here and now, so that the moderator's session can follow it before the
        // next request: without a moderator password sessions are bound to this one.
        const QString fresh = settings::randomPassword();
        const bool rebind = !moderatorPasswordSet();
        settings::setDevicePassword(fresh);
        RoomWatcher::passwordChanged(ip);
        QJsonObject answer = ok;
        answer.insert(QStringLiteral("password"), fresh);
        if (!rebind) return {200, answer};
        sessions_.close(request.cookie);
        const QByteArray token = sessions_.open(credential(), ip);
        // The page's live view goes on under the new session instead of dropping.
        for (Live& l : live_)
            if (l.token == request.cookie) l.token = token;
        return {
            200, answer,
            QByteArray(kCookieName) + '=' + token + "; Path=/; Secure; HttpOnly; SameSite=Strict"};
    }
    return {404, error("unknown")};
}

ModeratorApi::Reply ModeratorApi::login(const QJsonObject& body, const QString& ip) {
    const QString moderator = moderatorPasswordStored();
    const QString stored = settings::devicePassword();
    if (moderator.isEmpty() && stored.isEmpty()) {
        if (!loopback(ip)) return {403, error("no-password")};
    } else {
        // The same gate and lock-out as the control protocol's password check.
        if (const qint64 lockedMs = attempts_->lockedForMs(ip); lockedMs > 0) {
            TAVORA_LOG("moderator %s: login refused while locked out", qPrintable(ip));
            QJsonObject body = error("locked");
            body.insert(QStringLiteral("seconds"), (lockedMs + 999) / 1000);
            return {429, body};
        }
        // A digest check is slow on purpose: from all addresses together only a few a
        // second, so that many peers cannot keep this thread busy.
        if (!moderator.isEmpty() && digestChecksExceeded()) {
            TAVORA_LOG("moderator %s: login refused, too many password checks", qPrintable(ip));
            QJsonObject busy = error("locked");
            busy.insert(QStringLiteral("seconds"), 1);
            return {429, busy};
        }
        QString expected = stored;
        expected.remove(QLatin1Char('-'));
        const QString given = body.value(QStringLiteral("password")).toString().left(128);
        // While a moderator password is set only it opens the page; the room password,
        // shown on the big screen to everyone, no longer does.
        const bool right = moderator.isEmpty() ? control::sameSecret(expected, given)
                                               : passwordMatches(moderator, given);
        if (!right) {
            if (const qint64 lockout = attempts_->recordFailure(ip))
                TAVORA_LOG("moderator: %d failed checks from %s, its checks are refused for %lld s",
                           PasswordAttempts::kFailuresBeforeLockout, qPrintable(ip),
                           (long long)(lockout / 1000));
            TAVORA_LOG("moderator %s: wrong password", qPrintable(ip));
            return {401, error("password")};
        }
        attempts_->recordSuccess(ip);
    }
    const QByteArray token = sessions_.open(credential(), ip);
    if (token.isEmpty()) {
        TAVORA_LOG("moderator %s: login refused, all %d sessions are in use", qPrintable(ip),
                   Sessions::kMaxSessions);
        return {503, error("sessions")};
    }
    TAVORA_LOG("moderator %s: login", qPrintable(ip));
    publishModerators(sessions_.count());
    fleet::postEvent(
        QStringLiteral("moderator"),
        {{QStringLiteral("action"), QStringLiteral("login")}, {QStringLiteral("address"), ip}});
    return {200,
            {{QStringLiteral("ok"), true}},
            QByteArray(kCookieName) + '=' + token + "; Path=/; Secure; HttpOnly; SameSite=Strict"};
}

// Takes over the socket in either case: a refused one is aborted and deleted, an accepted one
// becomes a child of this object and is deleted once it disconnects. Browsers let pages of other
// sites open web sockets, so the origin is tested here too.
void ModeratorApi::addLive(QWebSocket* socket, const QString& ip, int port) {
    const QNetworkRequest& r = socket->request();
    const QByteArray token = sessionCookie(r.rawHeader("Cookie"));
    const bool ok = sameSite(socket->origin().toLatin1(), r.rawHeader("Host"), {}, port) &&
                    authorised(token, ip) && live_.size() < kMaxLive;
    if (!ok) {
        TAVORA_LOG("moderator %s: live connection refused", qPrintable(ip));
        socket->abort();
        socket->deleteLater();
        return;
    }
    socket->setParent(this);
    // No incoming message is read here, so small limits are enough and keep a client from filling
    // memory.
    socket->setMaxAllowedIncomingMessageSize(1024);
    socket->setMaxAllowedIncomingFrameSize(1024);
    live_.append({socket, token, ip});
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        for (qsizetype i = 0; i < live_.size(); ++i)
            if (live_[i].socket == socket) live_.removeAt(i--);
        socket->deleteLater();
    });
    if (!pushTimer_->isActive()) pushTimer_->start(kPushMs);
    pushes_ = 0;  // the newcomer gets thumbnails at once
    // This goes to all viewers and raises pushes_ to 1, so the next round on the timer carries no
    // thumbnails.
    push();
}

void ModeratorApi::push() {
    // The timer runs only while someone watches; addLive() starts it again.
    if (live_.isEmpty()) {
        pushTimer_->stop();
        return;
    }
    const bool thumbnails = pushes_++ % 2 == 0;  // every 2 s, as they are taken
    QJsonObject state = roomJson(currentRoom(), thumbnails);
    const ProcessUsage::Sample usage = usage_.sample();
    state.insert(QStringLiteral("type"), QStringLiteral("state"));
    // Rounds to one decimal: 12.34 becomes 123.4, then 123, then 12.3.
    state.insert(QStringLiteral("cpu"), qRound(usage.cpuPercent * 10) / 10.0);
    state.insert(QStringLiteral("memory"), double(usage.residentBytes));
    const QString text = QString::fromUtf8(QJsonDocument(state).toJson(QJsonDocument::Compact));
    // A copy: closing a socket may take it out of the list at once.
    const QList<Live> all = live_;
    for (const Live& l : all) {
        // A session that ended (logout, expiry, a new password) ends its live view.
        if (!authorised(l.token, l.ip, false)) {
            l.socket->close();
            continue;
        }
        // A viewer that reads too slowly misses this round instead of piling up unsent data. Each
        // message holds the room's state, not a difference, so a later one makes up for it.
        if (l.socket->bytesToWrite() > kMaxLiveBacklog) continue;
        l.socket->sendTextMessage(text);
    }
}

}  // namespace moderation

// Compiled here, not in a separate generated unit: the objects of this library then
// carry their meta-object code under every generator (a program built alone links).
#include "moc_moderatorapi.cpp"
