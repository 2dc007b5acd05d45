#include "presentation/mirrorplayer/mirrorvideowidget.h"

#include "presentation/mirrorplayer/capturestamps.h"

#include <QMutexLocker>
#include <QPainter>
#include <QWindow>

#include "app/config.h"
#include "platform/picturepresenter.h"
#include "presentation/mirrorplayer/frameconverter.h"
#include "presentation/mirrorplayer/picturebuffers.h"
#include "stats/streamstats.h"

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
    directWanted_ = qgetenv("TAVORA_MIRROR_PAINT") != "toolkit";
    if (directWanted_) {
        // A window of its own for the pictures, inside the ancestors' window.
        setAttribute(Qt::WA_DontCreateNativeAncestors);
        setAttribute(Qt::WA_NativeWindow);
    }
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

std::shared_ptr<platform::IPicturePresenter> MirrorVideoWidget::presenter() const {
    QMutexLocker lock(&mutex_);
    return presenter_;
}

bool MirrorVideoWidget::paintsDirectly() const { return presenter() != nullptr; }

void MirrorVideoWidget::setPaintedHook(std::function<void(int64_t)> hook) {
    QMutexLocker lock(&mutex_);
    paintedHook_ = std::move(hook);
}

void MirrorVideoWidget::receive(const mirror::VideoFrame& frame) {
    const std::shared_ptr<platform::IPicturePresenter> presenter = this->presenter();
    if (!frame.isValid()) {
        {
            QMutexLocker lock(&mutex_);
            hasPending_ = false;
            clearPending_ = true;
            last_ = mirror::VideoFrame();
            ++generation_;
        }
        if (presenter) presenter->clear();
        requestPaint();
        // Nothing shown: the pictures' memory goes back until a stream comes again.
        buffers_->releaseIdle();
        return;
    }
    const AVFrame* f = frame.avFrame();
    const QRect rect = fitRect(width_.load(), height_.load(), f->width, f->height);
    if (rect.isEmpty() || !isSupported(f->format)) {  // nothing to paint into / on
        if (stats::StreamStats* s = statsSink_.load()) s->lost();
        return;
    }

    if (presenter) {
        presentDirectly(*presenter, frame, rect);
        return;
    }
    if (!converter_->convert(f, rect.size(), back_)) return;

    bool replaced = false;
    {
        QMutexLocker lock(&mutex_);
        ++stats_.received;
        replaced = hasPending_ && pendingSequence_ >= 0;
        if (hasPending_) ++stats_.dropped;  // the unpainted one is replaced
        std::swap(back_, pending_);
        pendingRect_ = rect;
        pendingSequence_ = frame.sequence();
        hasPending_ = true;
        clearPending_ = false;
        last_ = frame;
        ++generation_;
    }
    if (stats::StreamStats* s = statsSink_.load(); s && replaced) s->lost();
    requestPaint();
    // Resized while this one was converted: fit it again.
    if (rect != fitRect(width_.load(), height_.load(), f->width, f->height)) scheduleRefit();
}

void MirrorVideoWidget::presentDirectly(platform::IPicturePresenter& presenter,
                                        const mirror::VideoFrame& frame, QRect rect) {
    const AVFrame* f = frame.avFrame();
    QImage picture = presenter.picture(rect.size());
    if (picture.isNull()) {
        // No memory for it just now: this one is lost, the next one tries again.
        {
            QMutexLocker lock(&mutex_);
            ++stats_.received;
            ++stats_.dropped;
        }
        if (stats::StreamStats* s = statsSink_.load()) s->lost();
        return;
    }
    if (!converter_->convert(f, rect.size(), picture)) return;
    bool shown = false;
    std::function<void(int64_t)> hook;
    {
        QMutexLocker lock(&mutex_);
        ++stats_.received;
        last_ = frame;
        ++generation_;
        // Under the lock, so a refit of an older frame cannot come after it.
        shown = presenter.present(picture, rect.topLeft(), QSize(width_.load(), height_.load()));
        if (shown) {
            ++stats_.presented;
            hook = paintedHook_;
        } else {
            presenter_.reset();  // the display connection is gone: the toolkit paints
        }
    }
    picture = QImage();
    if (!shown) {
        TAVORA_LOG("mirror: pictures go through the toolkit from now on");
        requestPaint();
        return;
    }
    if (CaptureStamps* s = stamps_.load()) s->painted(frame.sequence());
    if (stats::StreamStats* s = statsSink_.load()) s->shown(frame.sequence());
    if (hook) hook(frame.sequence());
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
    std::shared_ptr<platform::IPicturePresenter> presenter;
    {
        QMutexLocker lock(&mutex_);
        frame = last_;
        generation = generation_;
        presenter = presenter_;
    }
    if (!frame.isValid()) return;
    const AVFrame* f = frame.avFrame();
    const QRect rect = fitRect(width_.load(), height_.load(), f->width, f->height);
    if (rect.isEmpty()) return;
    QImage image = presenter ? presenter->picture(rect.size()) : QImage();
    if (presenter && image.isNull()) return;
    if (!refitConverter_->convert(f, rect.size(), image)) return;
    if (presenter) {
        QMutexLocker lock(&mutex_);
        if (generation != generation_ || presenter != presenter_) return;  // a newer one came
        presenter->present(image, rect.topLeft(), QSize(width_.load(), height_.load()));
        return;
    }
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
    // The presenter has memory of its own; the kept pictures serve the toolkit only.
    if (isVisible() && !paintsDirectly()) scheduleWarm();
}

void MirrorVideoWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    ensurePresenter();
    if (!paintsDirectly()) scheduleWarm();
}

void MirrorVideoWidget::ensurePresenter() {
    if (!directWanted_) return;
    directWanted_ = false;  // one attempt: a display that refused once refuses again
    // Pictures are fitted in the widget's units; a scaled screen is left to the toolkit.
    if (devicePixelRatioF() != 1.0) return;
    const WId window = winId();
    std::shared_ptr<platform::IPicturePresenter> presenter = platform::makePicturePresenter(window);
    if (!presenter) {
        TAVORA_LOG("mirror: the display cannot take pictures directly, the toolkit paints them");
        return;
    }
    // Input goes to the widgets under it, as if this window were not there.
    if (testAttribute(Qt::WA_TransparentForMouseEvents) && windowHandle())
        windowHandle()->setFlag(Qt::WindowTransparentForInput, true);
    setAttribute(Qt::WA_PaintOnScreen);
    QMutexLocker lock(&mutex_);
    presenter_ = std::move(presenter);
}

bool MirrorVideoWidget::event(QEvent* event) {
    if (event->type() == QEvent::WinIdChange)
        if (const auto presenter = this->presenter()) presenter->setWindow(internalWinId());
    return QWidget::event(event);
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

QPaintEngine* MirrorVideoWidget::paintEngine() const {
    // None while the presenter paints the window: the toolkit then neither keeps a
    // backing store for it nor flushes one over the pictures.
    return testAttribute(Qt::WA_PaintOnScreen) ? nullptr : QWidget::paintEngine();
}

void MirrorVideoWidget::paintEvent(QPaintEvent*) {
    paintRequested_ = false;
    int64_t painted = -1;
    std::function<void(int64_t)> hook;
    std::shared_ptr<platform::IPicturePresenter> presenter;
    {
        QMutexLocker lock(&mutex_);
        ++stats_.toolkitPaints;
        presenter = presenter_;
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
            hook = paintedHook_;
        }
    }
    if (testAttribute(Qt::WA_PaintOnScreen)) {
        if (presenter && presenter->repaint(size())) return;
        // The display connection is gone: from now on the toolkit paints.
        {
            QMutexLocker lock(&mutex_);
            presenter_.reset();
        }
        setAttribute(Qt::WA_PaintOnScreen, false);
        update();
        return;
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
    if (CaptureStamps* s = stamps_.load(); s && painted >= 0) s->painted(painted);
    if (stats::StreamStats* s = statsSink_.load(); s && painted >= 0) s->shown(painted);
    if (painted >= 0 && hook) hook(painted);
}
