/*
 * Reads a request out of the bytes received so far and judges where it came from. peekPath and
 * ownsPath can settle the route from the first line alone, while parseRequest needs the whole head
 * and body. No state is kept between calls: parseRequest starts again from the first byte each
 * time, so the caller passes everything that has arrived, not just the newest piece.
 */
#include "moderation/moderatorrequest.h"

#include <QJsonDocument>
#include <QList>
#include <QUrl>

namespace moderation {

bool ownsPath(const QByteArray& path) {
    return path == "/moderate" || path == "/moderate.js" || path == "/moderate.css" ||
           path.startsWith("/api/");
}

QByteArray peekPath(const QByteArray& data) {
    const qsizetype eol = data.indexOf("\r\n");
    if (eol < 0) return {};
    const QList<QByteArray> parts = data.left(eol).split(' ');
    if (parts.size() != 3 || !parts[1].startsWith('/')) return {};
    QByteArray path = parts[1];
    // The query is cut off so that "/moderate?x=1" gives "/moderate", which ownsPath compares
    // exactly.
    const qsizetype query = path.indexOf('?');
    if (query >= 0) path.truncate(query);
    return path;
}

QByteArray sessionCookie(const QByteArray& header) {
    for (const QByteArray& part : header.split(';')) {
        const QByteArray item = part.trimmed();
        const qsizetype eq = item.indexOf('=');
        // The whole name must match, so a cookie whose name merely begins with kCookieName is
        // passed over. The cut at 128 leaves room for the 64 hex characters of a token from
        // Sessions::open.
        if (eq > 0 && item.left(eq) == kCookieName) return item.mid(eq + 1).left(128);
    }
    return {};
}

Request parseRequest(const QByteArray& data) {
    Request r;
    const qsizetype end = data.indexOf("\r\n\r\n");
    if (end < 0) {
        // Without a blank line the request stays Incomplete, but only below kMaxHead bytes, so an
        // endless head is not waited for.
        if (data.size() >= kMaxHead) r.state = Request::Bad;
        return r;
    }
    // Bad is the state from here on, so each early return below refuses the request unless it sets
    // another state first.
    r.state = Request::Bad;
    if (end + 4 > kMaxHead) return r;
    // Splitting at '\n' leaves a '\r' at the line ends, which the trimmed() calls remove.
    const QList<QByteArray> lines = data.left(end).split('\n');
    const QList<QByteArray> line = lines.first().trimmed().split(' ');
    if (line.size() != 3 || (line[0] != "GET" && line[0] != "POST") || !line[1].startsWith('/') ||
        !line[2].startsWith("HTTP/1."))
        return r;
    r.method = line[0];
    r.path = line[1];
    const qsizetype query = r.path.indexOf('?');
    if (query >= 0) r.path.truncate(query);
    qint64 length = 0;
    bool hasLength = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray header = lines[i].trimmed();
        const qsizetype colon = header.indexOf(':');
        if (colon <= 0) return r;
        const QByteArray name = header.left(colon).trimmed().toLower();
        const QByteArray value = header.mid(colon + 1).trimmed();
        if (name == "content-length") {
            bool ok = false;
            length = value.toLongLong(&ok);
            // Two lengths could be read differently by two parsers: refuse them.
            if (!ok || length < 0 || hasLength) return r;
            hasLength = true;
        } else if (name == "transfer-encoding") {
            // The body's end is found by Content-Length alone, so a body in transfer coding could
            // not be delimited here.
            return r;
        } else if (name == "host") {
            r.host = value;
        } else if (name == "origin") {
            r.origin = value;
        } else if (name == "sec-fetch-site") {
            r.fetchSite = value.toLower();
        } else if (name == "cookie") {
            if (r.cookie.isEmpty()) r.cookie = sessionCookie(value);
        } else if (name == "upgrade") {
            r.upgrade = value.toLower() == "websocket";
        }
    }
    // Checked before waiting for the body, so an oversized one is refused on its announced length.
    if (length > kMaxBody || (r.method == "GET" && length > 0)) return r;
    const qsizetype bodyStart = end + 4;
    if (data.size() - bodyStart < length) {
        r.state = Request::Incomplete;
        return r;
    }
    r.body = data.mid(bodyStart, length);
    // With the blank line at 100 and a Content-Length of 20, the body starts at 104 and length is
    // 124; bytes after that are not part of this request.
    r.length = bodyStart + length;
    r.state = Request::Complete;
    return r;
}

bool sameSite(const QByteArray& origin, const QByteArray& host, const QByteArray& fetchSite,
              int port) {
    if (!fetchSite.isEmpty() && fetchSite != "same-origin") return false;
    const QUrl from(QString::fromLatin1(origin));
    return from.isValid() && from.scheme() == QLatin1String("https") && from.port(443) == port &&
           from.path().isEmpty() && !host.isEmpty() &&
           QString::fromLatin1(host) == from.authority();
}

std::optional<QJsonObject> jsonBody(const QByteArray& body) {
    if (body.trimmed().isEmpty()) return QJsonObject();
    if (body.size() > kMaxBody) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

const char* statusText(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 429:
            return "Too Many Requests";
        case 503:
            return "Service Unavailable";
        default:
            return "Error";
    }
}

}  // namespace moderation
