#include "presentation/mirrorplayer/mirrorvideowidget.h"

#include <QMutexLocker>
#include <QPainter>

#include "presentation/mirrorplayer/frameconverter.h"
#include "presentation/mirrorplayer/picturebuffers.h"

extern "C" {
#include <libavutil/frame.h>
}

MirrorVideoWidget::MirrorVideoWidget(QWidget* parent)
    : QWidget(parent),
      converter_(std::make_unique<FrameConverter>()),
      refitConverter_(std::make_unique<FrameConverter>()),
      buffers_(PictureBuffers::create(kKeptPictures)) {
    converter_->setBuffers(buffers_);
    refitConverter_->setBuffers(buffers_);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    refitPool_.setMaxThreadCount(1);
}

MirrorVideoWidget::~MirrorVideoWidget() { refitPool_.waitForDone(); }

bool MirrorVideoWidget::isSupported(int avPixelFormat) const {
    return FrameConverter::isSupported(avPixelFormat);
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
            last_ = mirror::VideoFrame();
            ++generation_;
        }
        requestPaint();
        return;
    }
    const AVFrame* f = frame.avFrame();
    const QRect rect = fitRect(width_.load(), height_.load(), f->width, f->height);
    if (rect.isEmpty() || !isSupported(f->format)) return;  // nothing to paint into / on

    if (!converter_->convert(f, rect.size(), back_)) return;

    {
        QMutexLocker lock(&mutex_);
        ++stats_.received;
        if (hasPending_) ++stats_.dropped;  // the unpainted one is replaced
        std::swap(back_, pending_);
        pendingRect_ = rect;
        pendingSequence_ = frame.sequence();
        hasPending_ = true;
        clearPending_ = false;
        last_ = frame;
        ++generation_;
    }
    requestPaint();
    // Resized while this one was converted: fit it again.
    if (rect != fitRect(width_.load(), height_.load(), f->width, f->height)) scheduleRefit();
}

void MirrorVideoWidget::scheduleRefit() {
    if (refitQueued_.exchange(true)) return;
    refitPool_.start([this] {
        refitQueued_ = false;
        refit();
    });
}

void MirrorVideoWidget::refit() {
    mirror::VideoFrame frame;
    uint64_t generation = 0;
    {
        QMutexLocker lock(&mutex_);
        frame = last_;
        generation = generation_;
    }
    if (!frame.isValid()) return;
    const AVFrame* f = frame.avFrame();
    const QRect rect = fitRect(width_.load(), height_.load(), f->width, f->height);
    QImage image;
    if (rect.isEmpty() || !refitConverter_->convert(f, rect.size(), image)) return;
    {
        QMutexLocker lock(&mutex_);
        if (generation != generation_) return;  // a newer frame or a clear came meanwhile
        pending_ = std::move(image);
        pendingRect_ = rect;
        pendingSequence_ = -1;  // not a new frame: no packet to report as painted
        hasPending_ = true;
        clearPending_ = false;
    }
    requestPaint();
}

void MirrorVideoWidget::requestPaint() {
    if (paintRequested_.exchange(true)) return;
    // Painted as soon as the GUI thread takes the call, not one more event later.
    QMetaObject::invokeMethod(
        this, [this] { repaint(); }, Qt::QueuedConnection);
}

MirrorVideoWidget::Stats MirrorVideoWidget::stats() const {
    QMutexLocker lock(&mutex_);
    return stats_;
}

void MirrorVideoWidget::resizeEvent(QResizeEvent* event) {
    width_ = width();
    height_ = height();
    QWidget::resizeEvent(event);
    scheduleRefit();
    if (isVisible()) scheduleWarm();
}

void MirrorVideoWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    scheduleWarm();
}

void MirrorVideoWidget::scheduleWarm() {
    // The picture being converted, the one waiting and the one shown, at the largest
    // fit this size allows, ready before a stream's first picture.
    const qsizetype bytes = qsizetype(width()) * height() * 4;
    if (bytes <= 0 || warmQueued_.exchange(true)) return;
    refitPool_.start([this] {
        warmQueued_ = false;
        buffers_->warm(3, qsizetype(width_.load()) * height_.load() * 4);
    });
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
