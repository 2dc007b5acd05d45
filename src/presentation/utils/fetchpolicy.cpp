/*
 * Decides which URLs may be requested and holds every redirect to the host the request began at.
 * prepare must run on the request before it is sent and guardRedirects on its reply right after,
 * because under the user-verified policy a redirect waits for redirectAllowed. A refusal is stored
 * as a dynamic property on the reply, where refusedRedirect reads it back.
 */
#include "presentation/utils/fetchpolicy.h"

#include <QNetworkReply>
#include <QNetworkRequest>

#include "app/config.h"

namespace fetchpolicy {
namespace {
const char* const kRefused = "fetchpolicyRefused";
}  // namespace

bool fetchable(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && url.userInfo().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

bool sameOrigin(const QUrl& origin, const QUrl& target) {
    return fetchable(origin) && fetchable(target) &&
           origin.host().compare(target.host(), Qt::CaseInsensitive) == 0;
}

void prepare(QNetworkRequest& request) {
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
}

void guardRedirects(QNetworkReply* reply) {
    // Copied now because reply->url() moves on with each redirect followed; a third hop is still
    // compared with the first host.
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
        // Set before abort, which emits finished at once, so slots called from there already see
        // the refusal.
        reply->setProperty(kRefused, true);
        reply->abort();
    });
}

bool refusedRedirect(const QNetworkReply* reply) { return reply->property(kRefused).toBool(); }
}  // namespace fetchpolicy
