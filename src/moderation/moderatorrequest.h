#pragma once
// One HTTP/1.1 request of the moderator page or its JSON interface, read whole
// (head and a small body) before it is answered. Only GET and POST, a body only by
// Content-Length and never larger than kMaxBody; anything else is Bad.
#include <QByteArray>
#include <QJsonObject>
#include <optional>

namespace moderation {

constexpr int kMaxHead = 8192;
constexpr int kMaxBody = 4096;

struct Request {
    enum State { Incomplete, Bad, Complete };
    State state = Incomplete;
    QByteArray method;  // "GET" | "POST"
    QByteArray path;    // without the query
    QByteArray host;
    QByteArray origin;     // empty when the browser sent none
    QByteArray fetchSite;  // Sec-Fetch-Site, empty when absent
    QByteArray cookie;     // the moderator session cookie's value, empty when absent
    bool upgrade = false;  // asks for a WebSocket
    QByteArray body;
    qsizetype length = 0;  // bytes of `data` the request took, when Complete
};

// Whether a request for `path` is the moderator's (the page, its files, /api/...).
bool ownsPath(const QByteArray& path);

// `data` is what has arrived so far.
Request parseRequest(const QByteArray& data);

// The body as a JSON object; nullopt when it is not one (an empty body is {}).
std::optional<QJsonObject> jsonBody(const QByteArray& body);

// The path of a request head, "" when the request line is not complete or valid;
// decides the route before the request is read whole.
QByteArray peekPath(const QByteArray& data);

constexpr const char* kCookieName = "tavora_moderator";

// Whether `origin` is this port's own page: https, the port, and the Host the browser
// asked for. Browsers always send Origin with a POST and with a WebSocket.
bool sameSite(const QByteArray& origin, const QByteArray& host, const QByteArray& fetchSite,
              int port);

// The session cookie's value in a Cookie header, empty when absent.
QByteArray sessionCookie(const QByteArray& header);

// The reason phrase of a status this interface answers with.
const char* statusText(int status);

}  // namespace moderation
