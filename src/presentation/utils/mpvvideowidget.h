#pragma once
// The video surface of the video page: mpv's software render API draws each frame,
// already scaled to the widget with the aspect ratio kept, into an image on a render
// thread; the newest image wins the hand-over and is painted in the GUI thread.
// (Measured on this GPU-less machine: mpv's OpenGL path through llvmpipe cost about
// 3.5 times the CPU of the software path for 1080p and fell behind real time.)
#include <QImage>
#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

struct mpv_handle;
struct mpv_render_context;

class MpvVideoWidget : public QWidget {
    Q_OBJECT
public:
    explicit MpvVideoWidget(QWidget* parent = nullptr);
    ~MpvVideoWidget() override;

    // Called by the player right after its core started / before it ends.
    bool attach(mpv_handle* mpv);
    void detach();
    // Forget the last picture (a new URL starts on black).
    void clear();

    // Statistics (any thread).
    quint64 framesRendered() const { return rendered.load(); }
    quint64 framesPainted() const { return painted.load(); }
    quint64 framesReplaced() const { return replaced.load(); }

signals:
    // The first picture of a URL reached the screen.
    void firstFramePainted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void renderLoop();
    void wake();

    mpv_render_context* context = nullptr;
    std::thread worker;
    // Standard primitives: the thread checker cannot follow Qt's wait, which releases
    // its mutex inside the Qt library.
    std::mutex lock;  // guards everything below up to the counters
    std::condition_variable wakeup;
    bool quit = false;
    bool redraw = false;  // new frame or new size wanted
    QSize targetSize;     // device pixels of the widget
    QImage latest;        // handed over by the render thread, taken by paint
    bool fresh = false;   // latest not painted yet
    bool notifyPending = false;
    bool firstSinceClear = true;
    QImage shown;  // GUI thread: what the last paint drew
    std::atomic<quint64> rendered{0}, painted{0}, replaced{0};
};
