/*
 * Draws mpv's video into a widget with the help of a render thread. mpv's callback calls wake(),
 * renderLoop() draws into its own spare image and swaps it with latest under the lock, and a
 * queued update() makes paintEvent() show it in the GUI thread. attach() starts the thread, and
 * detach() must end it before the render context goes.
 */
#include "presentation/utils/mpvvideowidget.h"

#include <mpv/client.h>
#include <mpv/render.h>
#include <QPainter>
#include <cstdlib>

namespace {
// mpv's fast paths want 64-byte aligned rows.
QImage alignedImage(QSize size) {
    // Rows are rounded up to a multiple of 64 bytes: a width of 1366 needs 5464 bytes and gets
    // 5504. aligned_alloc wants the total to be such a multiple too.
    const qsizetype stride = (qsizetype(size.width()) * 4 + 63) / 64 * 64;
    const size_t bytes = size_t(stride) * size_t(size.height());
    void* data = std::aligned_alloc(64, (bytes + 63) / 64 * 64);
    if (!data) return {};
    return QImage(
        static_cast<uchar*>(data), size.width(), size.height(), stride, QImage::Format_RGB32,
        [](void* p) { std::free(p); }, data);
}
}  // namespace

MpvVideoWidget::MpvVideoWidget(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
}

MpvVideoWidget::~MpvVideoWidget() { detach(); }

bool MpvVideoWidget::attach(mpv_handle* mpv) {
    if (context) return true;
    char apiType[] = MPV_RENDER_API_TYPE_SW;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, apiType},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    if (mpv_render_context_create(&context, mpv, params) < 0) {
        context = nullptr;
        return false;
    }
    {
        std::lock_guard guard(lock);
        quit = false;
        targetSize = size() * devicePixelRatio();
    }
    mpv_render_context_set_update_callback(
        context, [](void* self) { static_cast<MpvVideoWidget*>(self)->wake(); }, this);
    // Started last because the thread uses context without the lock. A wakeup that comes earlier
    // is not lost, as redraw stays set until the loop looks.
    worker = std::thread([this] { renderLoop(); });
    return true;
}

void MpvVideoWidget::detach() {
    if (!context) return;
    {
        // The lock is released before join(), since the thread needs it to see quit. The context
        // is freed only after the thread that draws with it has ended.
        std::lock_guard guard(lock);
        quit = true;
        wakeup.notify_all();
    }
    if (worker.joinable()) worker.join();
    mpv_render_context_set_update_callback(context, nullptr, nullptr);
    mpv_render_context_free(context);
    context = nullptr;
}

void MpvVideoWidget::clear() {
    std::lock_guard guard(lock);
    latest = QImage();
    fresh = false;
    firstSinceClear = true;
    shown = QImage();
    update();
}

void MpvVideoWidget::wake() {
    std::lock_guard guard(lock);
    // A flag, not a count: several wakeups during one drawing lead to one further round.
    redraw = true;
    wakeup.notify_all();
}

void MpvVideoWidget::renderLoop() {
    QImage spare;
    for (;;) {
        QSize size;
        {
            std::unique_lock guard(lock);
            while (!quit && !redraw)
                wakeup.wait(guard);
            if (quit) return;
            redraw = false;
            size = targetSize;
        }
        const uint64_t flags = mpv_render_context_update(context);
        // Without a new frame there is still work after a resize, when the spare image has the
        // wrong size.
        if (!(flags & MPV_RENDER_UPDATE_FRAME) && spare.size() == size) continue;
        if (size.isEmpty()) continue;
        if (spare.size() != size) spare = alignedImage(size);
        if (spare.isNull()) continue;
        int dims[2] = {size.width(), size.height()};
        char format[] = "bgr0";  // QImage::Format_RGB32 in memory on little-endian
        size_t stride = size_t(spare.bytesPerLine());
        mpv_render_param params[] = {{MPV_RENDER_PARAM_SW_SIZE, dims},
                                     {MPV_RENDER_PARAM_SW_FORMAT, format},
                                     {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                                     {MPV_RENDER_PARAM_SW_POINTER, spare.bits()},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        if (mpv_render_context_render(context, params) < 0) continue;
        rendered.fetch_add(1);
        bool notify = false;
        {
            std::lock_guard guard(lock);
            // Still fresh means that the last picture was never painted. Three frames between two
            // paints count as 3 rendered, 2 replaced and 1 painted.
            if (fresh) replaced.fetch_add(1);
            std::swap(latest, spare);
            fresh = true;
            notify = !notifyPending;
            notifyPending = true;
        }
        if (notify)
            QMetaObject::invokeMethod(this, qOverload<>(&QWidget::update), Qt::QueuedConnection);
    }
}

void MpvVideoWidget::paintEvent(QPaintEvent*) {
    bool first = false;
    {
        std::lock_guard guard(lock);
        notifyPending = false;
        if (fresh) {
            // Keep a reference; the render thread draws into its spare meanwhile.
            shown = latest;
            fresh = false;
            painted.fetch_add(1);
            first = firstSinceClear;
            firstSinceClear = false;
        }
    }
    QPainter painter(this);
    if (shown.isNull()) {
        painter.fillRect(rect(), Qt::black);
    } else {
        // A picture made for an older size fills the widget until the next one comes.
        painter.drawImage(rect(), shown);
    }
    // Emitted outside the lock: a slot that calls clear() would otherwise block on the same mutex.
    if (first) emit firstFramePainted();
}

void MpvVideoWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    std::lock_guard guard(lock);
    targetSize = size() * devicePixelRatio();
    // Gets a paused picture drawn again at the new size, although no new frame is due.
    redraw = true;
    wakeup.notify_all();
}
