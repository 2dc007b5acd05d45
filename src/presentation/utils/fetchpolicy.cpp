/*
 * Ties a fetch to the host it started with. A host name pinned to a URL goes into the request's
 * Host header and certificate check, and redirects are followed only within the same host.
 * prepare() must run before the request is sent and guardRedirects() on the resulting reply;
 * refusedRedirect() then tells a refused redirect from other failures.
 */
#include "presentation/utils/fetchpolicy.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <deque>

#include "app/config.h"

namespace fetchpolicy {
namespace {
const char* const kRefused = "fetchpolicyRefused";
constexpr size_t kMaxPins = 1024;

// Both containers change together under the mutex; order holds each key once, oldest first, to
// pick what to evict.
struct Pins {
    QMutex mutex;
    QHash<QString, QString> names;  // pinned URL without fragment -> host name
    std::deque<QString> order;
};

Pins& pins() {
    static Pins p;
    return p;
}

QString pinKey(const QUrl& url) {
    return url.adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
}
}  // namespace

void pinHostName(const QUrl& pinned, const QString& hostName) {
    Pins& p = pins();
    const QString key = pinKey(pinned);
    QMutexLocker lock(&p.mutex);
    // Pinning a known URL again replaces its name but keeps its place in the queue; the 1025th
    // distinct URL pushes out the oldest.
    if (!p.names.contains(key)) {
        p.order.push_back(key);
        if (p.order.size() > kMaxPins) {
            p.names.remove(p.order.front());
            p.order.pop_front();
        }
    }
    p.names.insert(key, hostName);
}

QString pinnedHostName(const QUrl& url) {
    Pins& p = pins();
    const QString key = pinKey(url);
    QMutexLocker lock(&p.mutex);
    return p.names.value(key);
}

void applyPinnedHostName(QNetworkRequest& request) {
    const QUrl url = request.url();
    const QString name = pinnedHostName(url);
    if (name.isEmpty()) return;
    // port() is -1 when the URL names none, so only an explicit port is appended, as in
    // "example.com:8080".
    request.setRawHeader(
        "Host", QUrl::toAce(name) + (url.port() > 0 ? ":" + QByteArray::number(url.port()) : ""));
    // The certificate is checked against the pinned name instead of the URL's host.
    request.setPeerVerifyName(name);
}

bool fetchable(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && url.userInfo().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

bool sameOrigin(const QUrl& origin, const QUrl& target) {
    // Scheme and port are not compared, so a move from http to https on one host passes.
    return fetchable(origin) && fetchable(target) &&
           origin.host().compare(target.host(), Qt::CaseInsensitive) == 0;
}

void prepare(QNetworkRequest& request) {
    // Under this policy Qt follows a redirect only after redirectAllowed is emitted, which
    // guardRedirects() does.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    applyPinnedHostName(request);
}

void guardRedirects(QNetworkReply* reply) {
    // Copied now because the reply's URL changes as redirects are followed; later hops are still
    // measured against the first host.
    const QUrl origin = reply->url();
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, origin](const QUrl& to) {
        const QUrl target = reply->url().resolved(to);
        if (sameOrigin(origin, target)) {
            emit reply->redirectAllowed();
            return;
        }
        TAVORA_LOG("redirect from %s to %s refused: another host",
                   qPrintable(origin.toString().left(300)),
                   qPrintable(target.toString().left(300)));
        // Set before abort(), which emits finished(): handlers may already ask refusedRedirect()
        // there.
        reply->setProperty(kRefused, true);
        reply->abort();
    });
}

bool refusedRedirect(const QNetworkReply* reply) { return reply->property(kRefused).toBool(); }
}  // namespace fetchpolicy
