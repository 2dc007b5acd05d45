#include "presentation/mirrorplayer/mirrorplayer.h"

#include <QVBoxLayout>

#include "app/config.h"
#include "presentation/mirrorplayer/mirrorvideowidget.h"
#include "presentation/mirrorplayer/vthread.h"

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

    vthread_ = new VThread(this);
    connect(vthread_, &VThread::RenderFrame, this, &MirrorPlayer::RenderFrame,
            Qt::DirectConnection);
    vthread_->start(QThread::InheritPriority);
}

MirrorPlayer::~MirrorPlayer() {
    delete vthread_;  // joins the decode thread before the video output goes
    vthread_ = nullptr;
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

void MirrorPlayer::EnterBackground() {
    QMetaObject::invokeMethod(&keepAliveTimer_, "stop");
    QMetaObject::invokeMethod(&quitTimer_, "stop");
    QMetaObject::invokeMethod(this, "clearScreen");
}

void MirrorPlayer::EnterForeground() {
    QMetaObject::invokeMethod(&keepAliveTimer_, "start", Q_ARG(int, kKeepAliveMs));
}

void MirrorPlayer::MirrorOpen(const char* codecConfig, int length) {
    // The picture always keeps its aspect ratio (MirrorVideoWidget::fitRect).
    QMetaObject::invokeMethod(&quitTimer_, "stop");
    vthread_->openStream(codecConfig, length);
}

void MirrorPlayer::MirrorClose() { vthread_->closeStream(); }

void MirrorPlayer::MirrorPushPacket(Packet packet) { vthread_->pushPacket(packet); }

void MirrorPlayer::MirrorKeepAlive() {
    QMetaObject::invokeMethod(&keepAliveTimer_, "stop");
    QMetaObject::invokeMethod(&keepAliveTimer_, "start", Q_ARG(int, kKeepAliveMs));
}

void MirrorPlayer::RenderFrame(const mirror::VideoFrame& frame) {
    widgetW_ = currentW_.load();
    widgetH_ = currentH_.load();
    if (frame.width() != frameW_.load() || frame.height() != frameH_.load()) {
        frameW_ = frame.width();
        frameH_ = frame.height();
    }
    video_->receive(frame);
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
    QWidget::resizeEvent(e);
}
