/*
 * Asks a server for a URL and reports where its redirects end. start() sends the request, then
 * onHeaders() or onFinished() settles it, whichever can do so first. The one that settles it, like
 * cancel(), sets reply to null and disconnects before it aborts or emits, so no second outcome
 * follows.
 */
#include "presentation/utils/urlprobe.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "presentation/utils/fetchpolicy.h"

UrlProbe::UrlProbe(QObject* parent) : QObject(parent) {}

UrlProbe::~UrlProbe() { cancel(); }

void UrlProbe::cancel() {
    if (!reply) return;
    QNetworkReply* old = reply;
    reply = nullptr;
    old->disconnect(this);
    // abort() emits finished at once, which is why the reply was disconnected first.
    old->abort();
    old->deleteLater();
}

void UrlProbe::start(const QUrl& url) {
    cancel();
    if (!fetchpolicy::fetchable(url)) {
        emit failed(QStringLiteral("not an http(s) URL with a host"));
        return;
    }
    if (!network) network = new QNetworkAccessManager(this);
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", "Tavora 1.0");
    request.setTransferTimeout(kTimeoutMs);
    fetchpolicy::prepare(request);
    reply = network->get(request);
    // Only the headers matter; the body is not read.
    reply->setReadBufferSize(1);
    fetchpolicy::guardRedirects(reply);
    connect(reply, &QNetworkReply::metaDataChanged, this, &UrlProbe::onHeaders);
    connect(reply, &QNetworkReply::finished, this, &UrlProbe::onFinished);
}

void UrlProbe::onHeaders() {
    if (!reply) return;
    // A 302 leaves the probe waiting, a 200 resolves it, and a 404 fails with "HTTP status 404".
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Redirect answers are handled by the guard; wait for the final one.
    if (!status.isValid() || (status.toInt() >= 300 && status.toInt() < 400)) return;
    QNetworkReply* done = reply;
    reply = nullptr;
    done->disconnect(this);
    const QUrl where = done->url();
    const int code = status.toInt();
    done->abort();
    // Deleted later because this runs inside the reply's own signal. The outcome is emitted last,
    // so a slot can start a new probe.
    done->deleteLater();
    if (code >= 400)
        emit failed(QStringLiteral("HTTP status %1").arg(code));
    else
        emit resolved(where);
}

void UrlProbe::onFinished() {
    if (!reply) return;
    QNetworkReply* done = reply;
    reply = nullptr;
    done->disconnect(this);
    done->deleteLater();
    // Asked before the general error, so that a refused redirect is reported as such.
    if (fetchpolicy::refusedRedirect(done))
        emit failed(QStringLiteral("redirected to another host"));
    else if (done->error() != QNetworkReply::NoError)
        emit failed(done->errorString());
    else
        emit resolved(done->url());
}
