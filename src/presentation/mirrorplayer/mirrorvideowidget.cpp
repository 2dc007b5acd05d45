#include "presentation/mirrorplayer/mirrorvideowidget.h"

#include <QMutexLocker>
#include <QPainter>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

MirrorVideoWidget::MirrorVideoWidget(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
}

MirrorVideoWidget::~MirrorVideoWidget() { sws_freeContext(sws_); }

bool MirrorVideoWidget::isSupported(int avPixelFormat) const {
    return sws_isSupportedInput(AVPixelFormat(avPixelFormat)) > 0;
}

QRect MirrorVideoWidget::fitRect(int w, int h, int fw, int fh) {
    if (w <= 0 || h <= 0 || fw <= 0 || fh <= 0) return QRect();
    int vw = w, vh = h;
    if (qint64(w) * fh < qint64(fw) * h)
        vh = int(qint64(w) * fh / fw);
    else
        vw = int(qint64(h) * fw / fh);
    vw = qMax(vw, 1);
    vh = qMax(vh, 1);
    return QRect((w - vw) / 2, (h - vh) / 2, vw, vh);
}

void MirrorVideoWidget::receive(const mirror::VideoFrame& frame) {
    if (!frame.isValid()) {
        {
            QMutexLocker lock(&mutex_);
            hasPending_ = false;
            clearPending_ = true;
        }
        requestPaint();
        return;
    }
    const AVFrame* f = frame.avFrame();
    const QRect rect = fitRect(width_.load(), height_.load(), f->width, f->height);
    if (rect.isEmpty() || !isSupported(f->format)) return;  // nothing to paint into / on

    sws_ = sws_getCachedContext(sws_, f->width, f->height, AVPixelFormat(f->format), rect.width(),
                                rect.height(), AV_PIX_FMT_RGB32, SWS_FAST_BILINEAR, nullptr,
                                nullptr, nullptr);
    if (!sws_) return;
    if (back_.size() != rect.size()) back_ = QImage(rect.size(), QImage::Format_RGB32);
    if (back_.isNull()) return;
    uint8_t* dst[4] = {back_.bits(), nullptr, nullptr, nullptr};
    int dstStride[4] = {int(back_.bytesPerLine()), 0, 0, 0};
    sws_scale(sws_, f->data, f->linesize, 0, f->height, dst, dstStride);

    {
        QMutexLocker lock(&mutex_);
        ++stats_.received;
        if (hasPending_) ++stats_.dropped;  // the unpainted one is replaced
        std::swap(back_, pending_);
        pendingRect_ = rect;
        pendingSequence_ = frame.sequence();
        hasPending_ = true;
        clearPending_ = false;
    }
    requestPaint();
}

void MirrorVideoWidget::requestPaint() {
    if (paintRequested_.exchange(true)) return;
    QMetaObject::invokeMethod(this, qOverload<>(&QWidget::update), Qt::QueuedConnection);
}

MirrorVideoWidget::Stats MirrorVideoWidget::stats() const {
    QMutexLocker lock(&mutex_);
    return stats_;
}

void MirrorVideoWidget::resizeEvent(QResizeEvent* event) {
    width_ = width();
    height_ = height();
    QWidget::resizeEvent(event);
}

void MirrorVideoWidget::paintEvent(QPaintEvent*) {
    paintRequested_ = false;
    int64_t painted = -1;
    {
        QMutexLocker lock(&mutex_);
        if (clearPending_) {
            current_ = QImage();
            clearPending_ = false;
        }
        if (hasPending_) {
            std::swap(current_, pending_);
            currentRect_ = pendingRect_;
            painted = pendingSequence_;
            hasPending_ = false;
            ++stats_.presented;
        }
    }
    QPainter p(this);
    if (current_.isNull()) {
        p.fillRect(rect(), Qt::black);
        return;
    }
    // Bars only, so the picture is written once.
    const QRegion bars = QRegion(rect()) - QRegion(currentRect_);
    for (const QRect& r : bars)
        p.fillRect(r, Qt::black);
    p.drawImage(currentRect_.topLeft(), current_);
    if (painted >= 0 && paintedHook_) paintedHook_(painted);
}
