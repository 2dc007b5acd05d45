#pragma once
// The head of an HTTP request on the share port, read before deciding whether the
// connection is a WebSocket (handed to the WebSocket server) or a page request
// (answered here with one of the page's files, then closed).
#include <QByteArray>

namespace share {

constexpr int kMaxRequestHead = 8192;

struct RequestHead {
    enum State { Incomplete, Bad, Page, WebSocket };
    State state = Incomplete;
    QByteArray path;  // without the query, for Page
};

// `data` is what has arrived so far (peeked, not consumed). Bad when the head is
// longer than kMaxRequestHead, the request line is malformed or not a GET.
RequestHead parseRequestHead(const QByteArray& data);

// The full response for a page path: one of the page's files, or 404.
QByteArray pageResponse(const QByteArray& path);

}  // namespace share
