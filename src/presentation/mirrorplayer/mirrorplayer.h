#pragma once
// The mirror page of a sender's window: shows the decoded mirror stream with its
// aspect ratio kept, watches the sender's keep-alive, and writes mouse, wheel and
// touch input on the page back to the sender over the back-channel socket, in the
// record encoding of the sender's kind.
#include <QElapsedTimer>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <memory>

#include "presentation/iframeevent.h"
#include "presentation/imirrorcontrol.h"
#include "presentation/mirrorconnectioninfo.h"
#include "presentation/mirrorplayer/mirrorinput.h"
#include "presentation/mirrorplayer/thumbnailtap.h"

class MirrorVideoWidget;
class VThread;
namespace mirror {
class VideoFrame;
}
namespace stats {
class StreamStats;
}

class MirrorPlayer : public QWidget, public IFrameEvent, public IMirrorControl {
    Q_OBJECT
public:
    static constexpr int kKeepAliveMs = 10000;
    // Keep-alives come per packet and per ping; the GUI thread hears of one a second at most.
    static constexpr int kKeepAlivePostMs = 1000;
    static constexpr int kQuitMs = 6000;

    explicit MirrorPlayer(QWidget* parent = nullptr);
    ~MirrorPlayer() override;

    void setConnectionInfo(MirrorConnectionInfo info);  // any thread
    void setBackChannel(QTcpSocket* socket);            // GUI thread
    // The window's figures; set once, before any stream arrives.
    void setStats(std::shared_ptr<stats::StreamStats> stats);

    void EnterBackground() override;
    void EnterForeground() override;

    void MirrorOpen(const char* codecConfig, int length) override;
    void MirrorClose() override;
    void MirrorPushPacket(Packet packet) override;
    void MirrorKeepAlive() override;
    void MirrorOpenCodec(int codecId) override;
    bool MirrorTryPushPacket(Packet packet, int64_t captureUs) override;
    int MirrorDecoderRestarts() override;

    MirrorVideoWidget* videoOutput() const { return video_; }
    VThread* decodeThread() const { return vthread_; }
    mirrorinput::Geometry geometry() const;
    QTimer* keepAliveTimer() { return &keepAliveTimer_; }
    QTimer* quitTimer() { return &quitTimer_; }
    // The newest picture, small (JPEG, refreshed every 2 s while pictures come); any thread.
    QByteArray thumbnail() const { return thumbnail_.jpeg(); }

signals:
    void mirrorTimeout();
    void finish(int type);

public slots:
    void RenderFrame(const mirror::VideoFrame& frame);  // decode thread
    void heartBeatTimeout();
    void SetIgnoreMouse();
    void SetIosDrag();
    void clearScreen();

protected:
    bool event(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void touch(class QTouchEvent* e);
    // The first finger as the mouse, for the senders whose platform does that.
    void emulateMouse(const class QTouchEvent* e);
    void sendEmulated(int type, QPointF pos, Qt::MouseButton button);
    void pressAndHold();
    int senderKind() const { return senderKind_.load(); }
    // Writers of the back-channel (GUI thread).
    void sendPointer(uint8_t kind, uint8_t action, int16_t amount = 0);
    void sendMouseButton(const QPoint& pos, Qt::MouseButton button, uint8_t leftAction,
                         uint8_t rightAction);
    bool mouseIgnored(QMouseEvent* e);
    void sendPair(uint32_t code1, int32_t v1, uint32_t code2, int32_t v2);
    void sendAbsolute(QPoint p);  // X/Y pair for mapAbsolute(p)
    void sendButton(uint32_t code, int32_t value);
    void suppressMouse(int ms);
    void mapPointerAt(QPoint p);

    MirrorVideoWidget* video_ = nullptr;
    VThread* vthread_ = nullptr;
    std::shared_ptr<stats::StreamStats> stats_;
    // Any thread: when a keep-alive last went to the GUI thread (monotonic ms; -1 never).
    std::atomic<qint64> keepAlivePostedMs_{-1};
    std::atomic<bool> browserStream_{false};  // the last stream came from a browser share

    MirrorConnectionInfo info_;  // GUI thread
    std::atomic<int> senderKind_{GenericSender};
    QPointer<QTcpSocket> socket_;  // not owned

    // Last mapped positions, kept when the mapping has no picture (GUI thread).
    int16_t pointerX_ = 0, pointerY_ = 0;
    int32_t absoluteX_ = 0, absoluteY_ = 0;

    // Written by the decode thread for every rendered frame, read by input handling.
    std::atomic<int> widgetW_{0}, widgetH_{0}, frameW_{0}, frameH_{0};
    std::atomic<int> currentW_{0}, currentH_{0};  // the player's size, set on resize

    // Input state (GUI thread).
    bool ignoreMouse_ = false;
    bool secondFingerDown_ = false;
    bool dragMode_ = false;
    bool touchPressed_ = false;
    bool touchMoved_ = false;
    QElapsedTimer pressTime_;
    QPoint pressPos_;
    bool foreground_ = false;  // the mirror page is the visible one

    // First-finger mouse emulation (GUI thread).
    struct FingerMouse {
        bool active = false;   // a first finger is down
        bool moving = false;   // it left the slop around its press: a drag
        bool held = false;     // it stayed still for the press-and-hold time
        bool gesture = false;  // a second finger joined: not a pointer
        QPointF pressPos;
    };
    FingerMouse finger_;
    QTimer pressAndHoldTimer_;

    QTimer keepAliveTimer_;
    QTimer quitTimer_;
    QTimer ignoreMouseTimer_;
    QTimer longPressTimer_;
    ThumbnailTap thumbnail_;
};
