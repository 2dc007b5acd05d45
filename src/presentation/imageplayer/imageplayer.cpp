/*
 * Shows one picture for a remote sender, from bytes pushed by ImageSetData or from addresses
 * handed to ImageOpen. Addresses go through openUrls, which answers from a small memory cache or
 * starts a download; either way the raw bytes go to the decoder, and its signal leads through
 * showDecoded to showFitted, which centres the result. Zoom, pan and resize then work on the
 * label's offset and scale relative to that centred position. Sender calls may come from other
 * threads, so they reach the widgets by a queued call or signal, and the report text has its own
 * lock.
 */
#include "presentation/imageplayer/imageplayer.h"

#include <spdlog/spdlog.h>
#include <QDir>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QResizeEvent>
#include <QScreen>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QTransform>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

#include "app/config.h"
#include "app/settings.h"
#include "presentation/imageplayer/imagelabel.h"
#include "presentation/imageplayer/picturedecode.h"
#include "presentation/imageplayer/picturedecoder.h"
#include "presentation/utils/circleloadingprogressbar.h"
#include "presentation/utils/fetchpolicy.h"

namespace {
// Dynamic properties carried by each reply: how many redirects led to it, and the address the
// sender first named. follow reads both.
const char* kRedirects = "tavoraRedirects";
const char* kOrigin = "tavoraOrigin";

// Parsed and printed the way a reply's own address is, so a lookup in openUrls matches the keys
// imageLoaded stored.
QString urlKey(const QString& text) { return QUrl(text, QUrl::TolerantMode).toString(); }
}  // namespace

imagePlayer::imagePlayer(QWidget* parent) : QWidget(parent) {
    setStyleSheet(QStringLiteral("background-color:black;"));
    network = new QNetworkAccessManager(this);
    // Redirects are followed by hand so that the target goes through the cache and
    // the set's bookkeeping like any other address.
    network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    auto* cache = new QNetworkDiskCache(network);
    cache->setCacheDirectory(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
                             QStringLiteral("/images"));
    network->setCache(cache);
    // Pictures are decoded at most at the screen's size; the window is never larger.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) decodeArea = screen->size();
    decoder = new PictureDecoder(this);
    // Pushed, fetched and cached pictures all come back through this one connection.
    connect(decoder, &PictureDecoder::decoded, this, &imagePlayer::showDecoded);

    label = new ImageLabel(this);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(label);
    indicator = new CircleLoadingProgressBar(label);
    auto* overlay = new QVBoxLayout(label);
    overlay->addStretch();
    overlay->addWidget(indicator);
    overlay->addStretch();
    indicator->hide();
    // ImageOpen only emits the signal. From another thread Qt queues it, so setUrl and the
    // download bookkeeping run on this widget's thread.
    connect(this, &imagePlayer::urlChanged, this, &imagePlayer::setUrl);
}

// Runs at once on the widget's own thread; from any other it queues the work and returns without
// waiting. The work must therefore capture its arguments by value, and a caller cannot count on it
// being done.
void imagePlayer::inGui(std::function<void()> work) {
    if (QThread::currentThread() == thread())
        work();
    else
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

QRect imagePlayer::parentRect() const { return parentWidget() ? parentWidget()->rect() : rect(); }

QSize imagePlayer::fitSize(QSize picture, QSize rect) {
    return picturedecode::fitSize(picture, rect);
}

// Plus signs are replaced before decoding, because percent decoding leaves them alone, while an
// encoded plus must survive as a real one: "a+b%2Bc" becomes "a%20b%2Bc" and then "a b+c@$".
QString imagePlayer::reportFor(const QString& url) {
    QString plusFree = url;
    plusFree.replace(QLatin1Char('+'), QLatin1String("%20"));
    return QString::fromUtf8(QByteArray::fromPercentEncoding(plusFree.toUtf8())) +
           QStringLiteral("@$");
}

void imagePlayer::ImageOpen(QString url) {
    TAVORA_LOG("imageOpen %s", url.toLocal8Bit().constData());
    pushedImage = false;
    emit urlChanged(url);
}

void imagePlayer::ImageSetData(QByteArray data, int rotation) {
    pushedImage = true;
    // Straight to the decoder: the GUI thread sees only the finished picture.
    decoder->submit(std::move(data), rotation, decodeArea);
}

// The picture stays up until EnterBackground empties the label or another one replaces it.
void imagePlayer::ImageClose() { TAVORA_LOG("image close"); }

void imagePlayer::ImageRotate(int degrees) {
    inGui([this, degrees] { rotate(degrees); });
}

void imagePlayer::ImageZoom(double a, double b, double c) {
    inGui([this, a, b, c] { zoomTo(a, b, c); });
}

void imagePlayer::ImageMove(double a, double b, double c) {
    inGui([this, a, b, c] { pan(a, b, c); });
}

void imagePlayer::ImageReport(QTcpSocket* socket) {
    if (!socket) return;
    // Copied under the lock first, so that no socket call is made while holding it. The write
    // happens on the caller's thread.
    const QByteArray bytes = reportTextNow().toUtf8();
    socket->write(bytes);
    socket->flush();
}

QString imagePlayer::reportTextNow() const {
    QMutexLocker locker(&reportLock);
    return reportText;
}

void imagePlayer::EnterBackground() {
    inGui([this] {
        // Only the label lets go of its pixmap. fittedPixmap stays, and a rotation or resize
        // paints from it again.
        label->setPicture(QPixmap());
        label->update();
    });
}

void imagePlayer::EnterForeground() {}

QStringList imagePlayer::cachedUrls() const {
    QStringList urls;
    for (const CacheEntry& e : imageCache)
        urls.append(e.url);
    return urls;
}

void imagePlayer::setUrl(QString text) { openUrls(text, 0); }

// The text is a list separated by spaces: the first address is to be shown, the others are only
// loaded ahead into the cache. For "a b c", a is displayed and drives the progress text, while b
// and c arrive silently.
void imagePlayer::openUrls(const QString& text, int redirects, const QUrl& origin) {
    const QStringList parts = text.split(QLatin1Char(' '));
    currentUrl = parts.value(0);
    for (int i = 0; i < parts.size(); ++i) {
        const QString& part = parts[i];
        const QString key = urlKey(part);
        bool cached = false;
        for (const CacheEntry& e : imageCache) {
            if (e.url == key) {
                if (i == 0) setImage(e.data, 0);
                cached = true;
                break;
            }
        }
        if (cached) continue;
        QNetworkReply* running = nullptr;
        for (QNetworkReply* r : pendingReplies)
            if (r->url() == QUrl(part, QUrl::TolerantMode)) running = r;
        // An address already on its way is not requested twice. If it is now the first one,
        // currentUrl names it and imageLoaded will show it when it finishes, so only the progress
        // display has to move over.
        if (running) {
            if (i == 0) {
                // Disconnects the wanted reply too, so it is never connected twice and its
                // progress is reported once.
                for (QNetworkReply* r : pendingReplies)
                    disconnect(r, &QNetworkReply::downloadProgress, this, nullptr);
                connect(running, &QNetworkReply::downloadProgress, this,
                        &imagePlayer::dowloadProgressed);
                indicator->show();
            }
            continue;
        }
        startDownload(part, i == 0, redirects, origin);
    }
}

bool imagePlayer::fetchable(const QUrl& url) { return fetchpolicy::fetchable(url); }

void imagePlayer::startDownload(const QString& part, bool first, int redirects,
                                const QUrl& origin) {
    const QUrl url(part, QUrl::TolerantMode);
    // A sender names the address: nothing but its own web service may be fetched
    // (no local files, no other schemes).
    if (!fetchable(url)) {
        // Two spaces in a row leave an empty part, which is dropped without a warning.
        if (!part.isEmpty())
            spdlog::warn("image player: refused to fetch {}", url.toString().toStdString());
        return;
    }
    QNetworkRequest request{url};
    fetchpolicy::applyPinnedHostName(request);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    request.setTransferTimeout(downloadLimits.idleMs);
    QNetworkReply* reply = network->get(request);
    reply->setProperty(kRedirects, redirects);
    // Empty for an address the sender gave, which is then its own origin. Redirects pass the first
    // one on, so every hop is compared with what the sender named and not with the hop before.
    reply->setProperty(kOrigin, origin.isEmpty() ? url : origin);
    guardDownload(reply);
    connect(reply, &QNetworkReply::finished, this, &imagePlayer::imageLoaded);
    pendingReplies.append(reply);
    if (first) {
        for (QNetworkReply* r : pendingReplies)
            if (r != reply) disconnect(r, &QNetworkReply::downloadProgress, this, nullptr);
        connect(reply, &QNetworkReply::downloadProgress, this, &imagePlayer::dowloadProgressed);
        indicator->show();
    }
}

void imagePlayer::guardDownload(QNetworkReply* reply) {
    const qint64 maxBytes = downloadLimits.maxBytes;
    // The network thread stops reading one byte past the cap, so a sender cannot
    // push more into memory than that while this thread is busy.
    reply->setReadBufferSize(maxBytes + 1);
    // Aborting makes the reply finish with an error, so imageLoaded still logs and releases it.
    auto tooBig = [reply, maxBytes](qint64 size) {
        if (size <= maxBytes || !reply->isRunning()) return;
        spdlog::warn("image player: {} is over {} bytes, aborted",
                     reply->url().toString().toStdString(), maxBytes);
        reply->abort();
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, tooBig] {
        // Refuses a declared length before the body has arrived. A missing header reads as 0 and
        // passes; the check on received bytes covers that case.
        tooBig(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
    });
    // Nothing is read before the reply finishes, so the bytes available are the whole body so far.
    // The extra byte in the buffer matters here: with a cap of 100, the check needs to see 101.
    connect(reply, &QNetworkReply::readyRead, this,
            [reply, tooBig] { tooBig(reply->bytesAvailable()); });
    // The transfer timeout starts again whenever data moves, so a slow trickle could go on
    // indefinitely; this timer bounds the whole download. As a child of the reply it goes with it.
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, [reply] {
        if (!reply->isRunning()) return;
        spdlog::warn("image player: {} took too long, aborted",
                     reply->url().toString().toStdString());
        reply->abort();
    });
    deadline->start(downloadLimits.totalMs);
}

void imagePlayer::dowloadProgressed(qint64 read, qint64 total) {
    // An unknown total arrives as -1 and the division makes it 0: 5120 bytes read shows as
    // 5KB/0KB.
    indicator->setText(tr("str_loading") +
                       QStringLiteral("(%1KB/%2KB)").arg(read / 1024).arg(total / 1024));
}

void imagePlayer::release(QNetworkReply* reply) {
    pendingReplies.removeAll(reply);
    // Deleted later because this runs inside the reply's own finished signal.
    reply->deleteLater();
}

// Must run as a slot of the reply's signal, since sender() tells which download ended. Aborted and
// failed ones arrive here as well.
void imagePlayer::imageLoaded() {
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply) return;
    imageRect = parentRect();
    if (reply->error() == QNetworkReply::NoError) {
        // With the manual policy a redirect finishes without an error, so it has to be caught
        // before its body is taken for a picture.
        const QVariant target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
        if (target.isValid()) {
            follow(reply);
            return;
        }
        const QString url = reply->url().toString();
        // Compared on arrival, not at the request: if another address was opened meanwhile, the
        // late answer only fills the cache.
        if (reply->url() == QUrl(currentUrl, QUrl::TolerantMode)) {
            {
                QMutexLocker locker(&reportLock);
                reportText = reportFor(currentUrl);
            }
            // Zero means uncalibrated: the next zoom or pan takes its values as the new reference.
            refSpan = 0;
            const QByteArray bytes = reply->readAll();
            decoder->submit(bytes, 0, decodeArea);
            addToCache(url, bytes);
            TAVORA_LOG("load finished");
        } else {
            addToCache(url, reply->readAll());
        }
    } else {
        spdlog::warn("image player: {} failed: {}", reply->url().toString().toStdString(),
                     reply->errorString().toStdString());
    }
    indicator->hide();
    release(reply);
}

void imagePlayer::follow(QNetworkReply* reply) {
    const int hops = reply->property(kRedirects).toInt() + 1;
    // The target may be relative, so it is resolved against the address that sent it.
    const QUrl target = reply->url().resolved(
        reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
    const QUrl origin = reply->property(kOrigin).toUrl();
    indicator->hide();
    release(reply);
    // The sender's address may send us on only within its own host.
    if (!fetchpolicy::sameOrigin(origin, target)) {
        spdlog::warn("image player: redirect from {} to {} refused: another host",
                     origin.toString().toStdString(), target.toString().toStdString());
        return;
    }
    // A redirect loop would otherwise download for ever.
    if (hops > kRedirectLimit) {
        spdlog::warn("image player: too many redirects at {}", target.toString().toStdString());
        return;
    }
    // Fully encoded, a space in the target stays %20; a plain one would make openUrls split the
    // address in two.
    openUrls(target.toString(QUrl::FullyEncoded), hops, origin);
}

void imagePlayer::addToCache(const QString& url, const QByteArray& data) {
    imageCache.append({url, data});
    // The oldest entry goes first; being shown again does not renew it.
    while (imageCache.size() > kCacheEntries)
        imageCache.removeFirst();
}

bool imagePlayer::decodeIdle() const { return decoder->idle(); }

QByteArray imagePlayer::thumbnail() const { return decoder->thumbnail(); }

void imagePlayer::setImage(const QByteArray& bytes, int rotation) {
    // Decoded and turned on a worker at the size it is shown; bytes that are no
    // picture leave the previous one in place.
    decoder->submit(bytes, rotation, decodeArea);
}

void imagePlayer::showDecoded(const QImage& image) {
    emit pictureDecoded(image.size());
    // Measured now, since the window may have changed size while the worker was decoding.
    imageRect = parentRect();
    showFitted(QPixmap::fromImage(image));
}

void imagePlayer::showFitted(const QPixmap& pixmap) {
    const QSize fitted = fitSize(pixmap.size(), imageRect.size());
    fittedPixmap = pixmap.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Centres the picture: one fitted to 1440x1080 in a 1920x1080 window gets baseX 240 and baseY
    // 0. Zoom and pan offsets count from here.
    baseX = (imageRect.width() - fitted.width()) / 2;
    baseY = (imageRect.height() - fitted.height()) / 2;
    label->labelX = baseX;
    label->labelY = baseY;
    label->setPicture(fittedPixmap);
    label->labelScale = 1.0;
    label->update();
    emit pictureShown();
}

// Turns the pixmap already fitted, and showFitted stores the result, so turns add up: 90 twice
// gives 180. Width and height may swap, hence the new fit.
void imagePlayer::rotate(int degrees) {
    if (fittedPixmap.isNull()) return;
    const QPixmap turned =
        fittedPixmap.transformed(QTransform().rotate(degrees), Qt::SmoothTransformation);
    imageRect = parentRect();
    showFitted(turned);
    refSpan = 0;
    // A zero first value tells resizeEvent that there is no zoom to restore.
    lastZoom[0] = lastZoom[1] = lastZoom[2] = 0;
}

// Takes the value of smaller magnitude as the common inset and keeps the other's excess as an
// offset on its axis. With a=1, b=0.2, c=0.1, refOffsetX is 0.1, refOffsetY 0 and refSpan 0.8.
// Equal values leave both offsets at 0.
void imagePlayer::calibrate(double a, double b, double c) {
    if (std::fabs(c) > std::fabs(b)) {
        refOffsetX = 0;
        refOffsetY = c - b;
        refSpan = a - 2 * b;
    } else {
        refOffsetY = 0;
        refOffsetX = b - c;
        refSpan = a - 2 * c;
    }
}

// Computed from the base each time, never added to the last position, so repeating a message moves
// nothing. labelScale must be set beforehand. With baseX 240, a picture 1000 wide, b=0.1, scale 2
// and no offset, labelX is 240 - 200 = 40.
void imagePlayer::position(double b, double c) {
    const double s = label->labelScale;
    const double pw = label->picture().width(), ph = label->picture().height();
    label->labelY = baseY - (c * s - refOffsetY) * ph;
    label->labelX = baseX - (b * s - refOffsetX) * pw;
}

void imagePlayer::zoomTo(double a, double b, double c) {
    if (refSpan == 0) {
        label->labelScale = 1;
        calibrate(a, b, c);
        minScale = (1 - 2 * refOffsetX) / 2;
    }
    double s = a / refSpan;
    // Below the reference span the scale comes from b instead. With refOffsetX 0, b=-0.5 gives
    // 1/2, exactly minScale; b=-1 gives 1/3 and is raised to 0.5.
    if (refSpan > a) s = (1 - 2 * refOffsetX) / (1 - 2 * b);
    if (minScale > s) s = minScale;
    // Degenerate values from a sender (a zero span) would give an endless scale.
    if (!std::isfinite(s)) s = label->labelScale;
    label->labelScale = s;
    position(b, c);
    const quint32 now = quint32(settings::tickCountMs());
    // Repaints at most once per 50 ms, except at the reference span, which is painted at once.
    // Scale and position are already set, so the next paint shows them. The unsigned difference
    // also holds when the tick counter wraps: from 4294967290 to 10 is 16.
    if (now - lastZoomTick <= 50 && a != refSpan) return;
    lastZoomTick = now;
    label->update();
    lastZoom[0] = a;
    lastZoom[1] = b;
    lastZoom[2] = c;
}

// Moves at the current scale; the first value serves only to calibrate and to be remembered for a
// resize.
void imagePlayer::pan(double a, double b, double c) {
    if (refSpan == 0) calibrate(a, b, c);
    position(b, c);
    label->update();
    lastZoom[0] = a;
    lastZoom[1] = b;
    lastZoom[2] = c;
}

void imagePlayer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    imageRect = parentRect();
    const QSize old = event->oldSize();
    spdlog::info("w:: {}", old.width());
    spdlog::info("H:: {}", old.height());
    spdlog::info("{} {}", imageRect.width(), imageRect.height());
    // The first resize event has an old size of -1 by -1, before anything was laid out.
    if (old == event->size() || old == QSize(-1, -1) || fittedPixmap.isNull()) return;
    const QSize fitted = fitSize(fittedPixmap.size(), imageRect.size());
    // Scaled from fittedPixmap without replacing it, so shrinking the window and enlarging it
    // again loses no detail.
    label->setPicture(fittedPixmap.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    baseX = (imageRect.width() - fitted.width()) / 2;
    baseY = (imageRect.height() - fitted.height()) / 2;
    if (lastZoom[0] != 0) {
        // The stored values are fractions of the picture, so replaying them against the new base
        // and size restores the same view.
        zoomTo(lastZoom[0], lastZoom[1], lastZoom[2]);
    } else {
        label->labelX = baseX;
        label->labelY = baseY;
        label->update();
    }
}
