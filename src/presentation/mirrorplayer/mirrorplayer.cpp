#include "presentation/mirrorplayer/mirrorplayer.h"

#include <QVBoxLayout>

#include "app/config.h"
#include "presentation/mirrorplayer/mirrorvideowidget.h"
#include "presentation/mirrorplayer/vthread.h"
#include "stats/streamstats.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

using namespace mirrorinput;

namespace {
constexpr int kMirrorPage = 4;
}  // namespace

MirrorPlayer::MirrorPlayer(QWidget* parent) : QWidget(parent) {
    qRegisterMetaType<mirror::VideoFrame>();
    qRegisterMetaType<MirrorConnectionInfo>();
    video_ = new MirrorVideoWidget(this);
    // Input belongs to the player, which maps it in its own coordinates.
    video_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(video_);
    setAttribute(Qt::WA_AcceptTouchEvents);

    // Coarse timers may fire 5 % early; the sender gets its full 10 s and 6 s.
    keepAliveTimer_.setTimerType(Qt::PreciseTimer);
    quitTimer_.setTimerType(Qt::PreciseTimer);
    keepAliveTimer_.setSingleShot(true);
    quitTimer_.setSingleShot(true);
    connect(&keepAliveTimer_, &QTimer::timeout, this, &MirrorPlayer::heartBeatTimeout);
    connect(&quitTimer_, &QTimer::timeout, this, [this] {
        TAVORA_LOG("mirror player ui quit with timeout");
        emit finish(kMirrorPage);
    });
    connect(&ignoreMouseTimer_, &QTimer::timeout, this, &MirrorPlayer::SetIgnoreMouse);
    connect(&longPressTimer_, &QTimer::timeout, this, &MirrorPlayer::SetIosDrag);
    pressAndHoldTimer_.setSingleShot(true);
    connect(&pressAndHoldTimer_, &QTimer::timeout, this, &MirrorPlayer::pressAndHold);

    vthread_ = new VThread(this);
    video_->setCaptureStamps(vthread_->captureStamps());
    connect(vthread_, &VThread::RenderFrame, this, &MirrorPlayer::RenderFrame,
            Qt::DirectConnection);
    vthread_->start(QThread::InheritPriority);
}

MirrorPlayer::~MirrorPlayer() {
    delete vthread_;  // joins the decode thread before the video output goes
    vthread_ = nullptr;
}

void MirrorPlayer::setStats(std::shared_ptr<stats::StreamStats> stats) {
    stats_ = std::move(stats);
    vthread_->setStats(stats_.get());
    video_->setStats(stats_.get());
}

void MirrorPlayer::setConnectionInfo(MirrorConnectionInfo info) {
    senderKind_ = info.senderKind;
    if (thread() == QThread::currentThread())
        info_ = info;
    else
        QMetaObject::invokeMethod(
            this, [this, info] { info_ = info; }, Qt::QueuedConnection);
}

void MirrorPlayer::setBackChannel(QTcpSocket* socket) { socket_ = socket; }

mirrorinput::Geometry MirrorPlayer::geometry() const {
    return {widgetW_.load(), widgetH_.load(), frameW_.load(), frameH_.load()};
}

// ---- page and stream control -------------------------------------------------

// The timers live on the GUI thread; these may be called from any thread.
void MirrorPlayer::EnterBackground() {
    QMetaObject::invokeMethod(this, [this] {
        foreground_ = false;
        keepAliveTimer_.stop();
        quitTimer_.stop();
        clearScreen();
    });
}

void MirrorPlayer::EnterForeground() {
    // Shown again without a new stream: the figures count from here.
    if (stats_)
        stats_->resume(browserStream_ ? QStringLiteral("browser") : QStringLiteral("mirror"));
    QMetaObject::invokeMethod(this, [this] {
        foreground_ = true;
        keepAliveTimer_.start(kKeepAliveMs);
    });
}

void MirrorPlayer::MirrorOpen(const char* codecConfig, int length) {
    // The picture always keeps its aspect ratio (MirrorVideoWidget::fitRect).
    QMetaObject::invokeMethod(&quitTimer_, "stop");
    browserStream_ = false;
    if (stats_) stats_->open(QStringLiteral("mirror"), QStringLiteral("H.264"));
    vthread_->openStream(codecConfig, length);
}

void MirrorPlayer::MirrorOpenCodec(int codecId) {
    QMetaObject::invokeMethod(&quitTimer_, "stop");
    // Only browser shares name their codec.
    browserStream_ = true;
    if (stats_)
        stats_->open(QStringLiteral("browser"),
                     codecId == AV_CODEC_ID_VP9 ? QStringLiteral("VP9") : QStringLiteral("H.264"));
    vthread_->openCodec(codecId);
}

bool MirrorPlayer::MirrorTryPushPacket(Packet packet, int64_t captureUs) {
    return vthread_->tryPushPacket(packet, captureUs);
}

int MirrorPlayer::MirrorDecoderRestarts() { return vthread_->decoder()->reopenCount(); }

void MirrorPlayer::MirrorClose() {
    vthread_->closeStream();
    thumbnail_.clear();
    const CaptureStamps::Summary s = vthread_->captureStamps()->take();
    // Meaningful when sender and receiver share a clock (the same machine, or NTP).
    if (s.count > 0)
        TAVORA_LOG("mirror capture to paint: p50 %.1f ms, p95 %.1f ms (%d frames)", s.p50Ms,
                   s.p95Ms, s.count);
}

void MirrorPlayer::MirrorPushPacket(Packet packet) { vthread_->pushPacket(packet); }

void MirrorPlayer::MirrorKeepAlive() {
    // Called from network threads as often as a sender likes (a page may send pings at
    // 100k a second): the timer's 10 s do not need more than one word a second.
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    const qint64 now = clock.elapsed();
    qint64 last = keepAlivePostedMs_.load(std::memory_order_relaxed);
    if (last >= 0 && now - last < kKeepAlivePostMs) return;
    if (!keepAlivePostedMs_.compare_exchange_strong(last, now)) return;
    // A sender keeps its RTSP session alive long before its mirror page is shown; only
    // a page in the foreground watches it, or a sender that waits too long before SETUP
    // would be disconnected.
    QMetaObject::invokeMethod(this, [this] {
        if (foreground_) keepAliveTimer_.start(kKeepAliveMs);
    });
}

void MirrorPlayer::RenderFrame(const mirror::VideoFrame& frame) {
    widgetW_ = currentW_.load();
    widgetH_ = currentH_.load();
    if (frame.width() != frameW_.load() || frame.height() != frameH_.load()) {
        frameW_ = frame.width();
        frameH_ = frame.height();
    }
    video_->receive(frame);
    thumbnail_.offer(frame);
}

void MirrorPlayer::clearScreen() { video_->receive(mirror::VideoFrame()); }

void MirrorPlayer::heartBeatTimeout() {
    TAVORA_LOG("mirror player timeout,exit...");
    quitTimer_.start(kQuitMs);
    emit mirrorTimeout();
}

void MirrorPlayer::SetIgnoreMouse() {
    ignoreMouse_ = false;
    ignoreMouseTimer_.stop();
}

void MirrorPlayer::SetIosDrag() {
    dragMode_ = true;
    TAVORA_LOG("setIosDrag::::::::");
    sendAbsolute(pressPos_);
    sendButton(kButtonDown, kLeft);
    longPressTimer_.stop();
}

void MirrorPlayer::resizeEvent(QResizeEvent* e) {
    currentW_ = width();
    currentH_ = height();
    // The video output fits the last picture again at this size, so input maps onto it.
    if (frameW_.load() > 0 && frameH_.load() > 0) {
        widgetW_ = currentW_.load();
        widgetH_ = currentH_.load();
    }
    QWidget::resizeEvent(e);
}
