#pragma once
// What the receiver fetches for a sender, on every hop: only a valid http(s) URL with a
// host and without user information, and a redirect only back to the host the request
// started at (any port: every port of that host is the sender's own). Everything a
// sender names goes through these rules before a download, a size query, a picture or
// the video and audio players touch the network.
#include <QString>
#include <QUrl>

class QNetworkReply;
class QNetworkRequest;

namespace fetchpolicy {
// Redirects followed on one request at most.
constexpr int kMaxRedirects = 10;

// http or https, valid, a host, no user information.
bool fetchable(const QUrl& url);
// `target` is fetchable and on the same host as `origin`.
bool sameOrigin(const QUrl& origin, const QUrl& target);
// Makes a request's redirects ours to allow (see guardRedirects).
void prepare(QNetworkRequest& request);
// Lets the reply of a prepared request follow a redirect only within the host of its
// first URL; a redirect anywhere else aborts it (OperationCanceledError). The reply's
// property "fetchpolicyRefused" is then true.
void guardRedirects(QNetworkReply* reply);
// Whether guardRedirects aborted this reply.
bool refusedRedirect(const QNetworkReply* reply);

// A URL a sender named by host name is handed on with the address that was checked in
// place of the name (a second lookup could answer anything, this machine included),
// and the name is kept here for the Host header and TLS (server name, certificate).
// Bounded: the oldest pins go first. Thread-safe.
void pinHostName(const QUrl& pinned, const QString& hostName);
// The name a pinned URL was named by; empty for any other URL.
QString pinnedHostName(const QUrl& url);
// Host header and TLS peer name of a pinned URL on a request (prepare does this too).
void applyPinnedHostName(QNetworkRequest& request);
}  // namespace fetchpolicy
