#pragma once
// The video output of the mirror player. Frames arrive on the decode thread
// (receive) and are converted there to RGB32 at the size they will be painted (aspect
// ratio kept, centred, black bars).
// On X the widget has a native window and the decode thread puts each picture into it
// itself (a picture presenter): no copy into the toolkit's backing store and no GUI
// thread work per frame; on exposure the GUI thread has the presenter put the shown
// picture again.
// Elsewhere, or with TAVORA_MIRROR_PAINT=toolkit, pictures go through a one-slot
// hand-off and the GUI thread paints the newest one; a frame that arrives while the
// previous one is still unpainted replaces it and counts as dropped, and at most one
// repaint request is pending at any time. Either way the last frame is kept: when the
// widget is resized, a worker thread fits it again at the new size (a still desktop may
// send no new frame). The toolkit path's picture memory is kept and reused, and made
// ready on that worker when the widget is shown or resized.
#include <QImage>
#include <QMutex>
#include <QRect>
#include <QThreadPool>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>

#include "airplay/h264decoder_types.h"

class CaptureStamps;
class FrameConverter;
class PictureBuffers;
namespace platform {
class IPicturePresenter;
}
namespace stats {
class StreamStats;
}

class MirrorVideoWidget : public QWidget {
    Q_OBJECT
public:
    struct Stats {
        qint64 received = 0;
        qint64 presented = 0;
        qint64 dropped = 0;
        qint64 toolkitPaints = 0;  // paints by the GUI thread
    };

    explicit MirrorVideoWidget(QWidget* parent = nullptr);
    ~MirrorVideoWidget() override;

    // Any thread (the decode thread in practice). An invalid frame clears the picture.
    void receive(const mirror::VideoFrame& frame);
    bool isSupported(int avPixelFormat) const;

    Stats stats() const;
    // Pictures go straight to the window from the decode thread.
    bool paintsDirectly() const;
    // The picture rectangle for a frame of the given size in a widget of the given
    // size: as large as fits, centred.
    static QRect fitRect(int widgetW, int widgetH, int frameW, int frameH);
    // Called after a frame was painted, with its sequence number, on the thread that
    // painted it (the decode thread when painting directly, else the GUI thread).
    void setPaintedHook(std::function<void(int64_t)> hook);
    // Told of every painted frame's sequence; must outlive the widget's painting.
    void setCaptureStamps(CaptureStamps* stamps) { stamps_.store(stamps); }
    // Told of every picture painted and every one lost; must outlive the painting.
    void setStats(stats::StreamStats* stats) { statsSink_.store(stats); }

protected:
    bool event(QEvent* event) override;
    QPaintEngine* paintEngine() const override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void ensurePresenter();
    std::shared_ptr<platform::IPicturePresenter> presenter() const;
    void presentDirectly(platform::IPicturePresenter& presenter, const mirror::VideoFrame& frame,
                         QRect rect);
    void requestPaint();
    void scheduleRefit();
    void scheduleWarm();
    void refit();  // refit worker

    // Decode thread only.
    std::unique_ptr<FrameConverter> converter_;
    QImage back_;

    // Refit worker only (one thread at a time).
    std::unique_ptr<FrameConverter> refitConverter_;
    QThreadPool refitPool_;
    std::atomic<bool> refitQueued_{false};
    std::atomic<bool> warmQueued_{false};
    // The images' memory: three in turn, one for a refit.
    static constexpr int kKeptPictures = 4;
    std::shared_ptr<PictureBuffers> buffers_;

    // Shared, under mutex_.
    mutable QMutex mutex_;
    std::shared_ptr<platform::IPicturePresenter> presenter_;  // set by the GUI thread
    QImage pending_;
    QRect pendingRect_;
    int64_t pendingSequence_ = -1;
    bool hasPending_ = false;
    bool clearPending_ = false;
    Stats stats_;
    mirror::VideoFrame last_;  // the frame shown or about to be
    uint64_t generation_ = 0;  // changes with every frame and every clear

    std::function<void(int64_t)> paintedHook_;
    std::atomic<CaptureStamps*> stamps_{nullptr};
    std::atomic<stats::StreamStats*> statsSink_{nullptr};

    // GUI thread only.
    QImage current_;
    QRect currentRect_;
    bool directWanted_ = false;  // try the presenter when the native window exists

    std::atomic<bool> paintRequested_{false};
    std::atomic<int> width_{0};
    std::atomic<int> height_{0};
};
