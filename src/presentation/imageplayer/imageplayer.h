#pragma once
// The image page: pictures by URL (downloaded, with a small cache and prefetching of
// the neighbours of a set) or pushed as bytes, fitted into the window on black, then
// rotated, zoomed and panned remotely.
#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <atomic>
#include <functional>

#include "presentation/iframeevent.h"
#include "presentation/iimagecontrol.h"

class QNetworkAccessManager;
class QNetworkReply;
class CircleLoadingProgressBar;
class ImageLabel;
class PictureDecoder;

class imagePlayer : public QWidget, public IFrameEvent, public IImageControl {
    Q_OBJECT
public:
    explicit imagePlayer(QWidget* parent);

    void ImageOpen(QString url) override;
    void ImageSetData(QByteArray data, int rotation) override;
    void ImageClose() override;
    void ImageRotate(int degrees) override;
    void ImageZoom(double a, double b, double c) override;
    void ImageMove(double a, double b, double c) override;
    void ImageReport(QTcpSocket* socket) override;
    void EnterBackground() override;
    void EnterForeground() override;

    // Any thread: whether the page shows pushed picture data.
    bool showsPushedImage() const { return pushedImage.load(); }

    // Size of a (pw, ph) picture fitted into a (rw, rh) rectangle, ratio kept.
    static QSize fitSize(QSize picture, QSize rect);
    // How a URL is shown in the report: "+" as blank, percent-decoded, then "@$".
    static QString reportFor(const QString& url);

    // Inspection (GUI thread).
    ImageLabel* imageLabel() const { return label; }
    CircleLoadingProgressBar* loadingIndicator() const { return indicator; }
    QStringList cachedUrls() const;
    int pendingDownloads() const { return int(pendingReplies.size()); }
    QString reportTextNow() const;
    double referenceSpan() const { return refSpan; }
    // No picture waiting to be decoded or shown.
    bool decodeIdle() const;
    // A small JPEG of a recent picture, empty before the first; any thread.
    QByteArray thumbnail() const;

    static constexpr int kCacheEntries = 9;
    static constexpr int kRedirectLimit = 10;

    // What one download may take: it is aborted as soon as it grows past `maxBytes`,
    // when no byte arrived for `idleMs`, or when it is not done after `totalMs`.
    struct DownloadLimits {
        qint64 maxBytes = 64LL * 1024 * 1024;
        int idleMs = 15000;
        int totalMs = 120000;
    };
    void setDownloadLimits(DownloadLimits limits) { downloadLimits = limits; }
    // Only http(s) with a host is fetched, and a redirect only within the host the
    // download started at (fetchpolicy).
    static bool fetchable(const QUrl& url);

signals:
    void urlChanged(QString url);
    // A new picture is on the label (fitted and centred).
    void pictureShown();
    // The size of a newly decoded picture, before it is fitted.
    void pictureDecoded(QSize size);

public slots:
    void setUrl(QString text);

private slots:
    void imageLoaded();
    void dowloadProgressed(qint64 read, qint64 total);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct CacheEntry {
        QString url;
        QByteArray data;
    };
    // origin: where a redirect chain started (empty: each part is its own origin).
    void openUrls(const QString& text, int redirects, const QUrl& origin = QUrl());
    void startDownload(const QString& part, bool first, int redirects, const QUrl& origin);
    void follow(QNetworkReply* reply);
    void setImage(const QByteArray& bytes, int rotation);
    void showDecoded(const QImage& image);
    void showFitted(const QPixmap& pixmap);
    void guardDownload(QNetworkReply* reply);
    void addToCache(const QString& url, const QByteArray& data);
    void release(QNetworkReply* reply);
    void calibrate(double a, double b, double c);
    void position(double b, double c);
    void zoomTo(double a, double b, double c);
    void pan(double a, double b, double c);
    void rotate(int degrees);
    // Runs `work` on the GUI thread: at once when already there, queued otherwise.
    void inGui(std::function<void()> work);
    QRect parentRect() const;

    std::atomic<bool> pushedImage{false};
    // GUI thread from here on, except reportText (guarded by reportLock).
    QString currentUrl;
    QPixmap fittedPixmap;
    mutable QMutex reportLock;
    QString reportText;
    QRect imageRect;
    double baseX = 0, baseY = 0;
    double refSpan = 0, refOffsetX = 0, refOffsetY = 0, minScale = 0;
    double lastZoom[3] = {0, 0, 0};
    quint32 lastZoomTick = 0;
    QList<CacheEntry> imageCache;
    QList<QNetworkReply*> pendingReplies;
    QNetworkAccessManager* network;
    PictureDecoder* decoder;
    QSize decodeArea{1920, 1080};  // set at construction, read from any thread
    DownloadLimits downloadLimits;
    ImageLabel* label;
    CircleLoadingProgressBar* indicator;
};
