/*
 * Judges a request head from the bytes that have arrived and builds the complete HTTP answer for a
 * page path. Both functions work on byte arrays alone and keep no state, so the caller may parse
 * the same growing data again and again until the state is no longer Incomplete.
 */
#include "browsershare/sharerequest.h"

#include <QFile>
#include <QList>

namespace share {

RequestHead parseRequestHead(const QByteArray& data) {
    RequestHead head;
    const qsizetype end = data.indexOf("\r\n\r\n");
    if (end < 0) {
        // The listener peeks at most kMaxRequestHead bytes, so a full peek without the blank line
        // could never become complete.
        if (data.size() >= kMaxRequestHead) head.state = RequestHead::Bad;
        return head;
    }
    // From here each early return means Bad; a head that passes the checks overwrites it at the
    // end.
    head.state = RequestHead::Bad;
    if (end + 4 > kMaxRequestHead) return head;
    const QList<QByteArray> lines = data.left(end).split('\n');
    const QList<QByteArray> request = lines.first().trimmed().split(' ');
    if (request.size() != 3 || request[0] != "GET" || !request[1].startsWith('/') ||
        !request[2].startsWith("HTTP/1."))
        return head;
    bool upgrade = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) continue;
        // Name and value are compared without regard to case, and the whole value must match:
        // "UPGRADE: WebSocket" counts, a list of several protocols does not.
        if (line.left(colon).trimmed().toLower() == "upgrade" &&
            line.mid(colon + 1).trimmed().toLower() == "websocket")
            upgrade = true;
    }
    QByteArray path = request[1];
    const qsizetype query = path.indexOf('?');
    // "/share.js?v=2" becomes "/share.js", which the exact comparison in pageResponse needs.
    if (query >= 0) path.truncate(query);
    head.path = path;
    head.state = upgrade ? RequestHead::WebSocket : RequestHead::Page;
    return head;
}

QByteArray pageResponse(const QByteArray& path) {
    // A fixed table: nothing the browser names is opened beyond these.
    struct File {
        const char* path;
        const char* resource;
        const char* type;
    };
    static const File files[] = {
        {"/", ":/share/share.html", "text/html; charset=utf-8"},
        {"/index.html", ":/share/share.html", "text/html; charset=utf-8"},
        {"/share.js", ":/share/share.js", "text/javascript; charset=utf-8"},
        {"/share.css", ":/share/share.css", "text/css; charset=utf-8"},
    };
    QByteArray body;
    const char* type = nullptr;
    for (const File& f : files) {
        if (path != f.path) continue;
        QFile file(QLatin1String(f.resource));
        if (file.open(QIODevice::ReadOnly)) {
            body = file.readAll();
            type = f.type;
        }
        break;
    }
    QByteArray out;
    // A null type stands for both an unknown path and a resource that did not open, so either
    // gives the 404.
    if (!type) {
        body = "not found\n";
        out = "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n";
    } else {
        out = QByteArray("HTTP/1.1 200 OK\r\nContent-Type: ") + type + "\r\n";
    }
    out += "Content-Length: " + QByteArray::number(body.size()) +
           "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
           "Content-Security-Policy: default-src 'self'; connect-src 'self'; "
           "frame-ancestors 'none'\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n\r\n";
    return out + body;
}

}  // namespace share
