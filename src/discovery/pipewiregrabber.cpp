// The monitor as the compositor's screen cast delivers it: a PipeWire stream consumed
// on PipeWire's own thread. The newest frame's buffer is held rather than copied (a
// frame is 3.7 MB at 1280x720, and most are never asked for); the capture worker reads
// it in place under the frame lock, and the stream thread only swaps buffers per frame.
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/param/video/type-info.h>
#include <unistd.h>

#include <QMutex>
#include <QWaitCondition>
#include <cstring>
#include <functional>
#include <mutex>

#include "app/config.h"
#include "discovery/screengrabber.h"
#include "platform/desktopsession.h"
#include "platform/linux/muttersession.h"
#include "platform/linux/portaldesktop.h"
#include "platform/linux/portalsession.h"

namespace {
// The compositor's cost grows with the frame rate; the pictures need 8 a second.
constexpr int kMaxFramesPerSecond = 8;
constexpr unsigned long kFirstFrameWaitMs = 3000;
constexpr int kMaxSide = 16384;

class PipeWireGrabber : public ScreenGrabber {
public:
    // remote: a connection to the PipeWire server that shows the node (taken over), or
    // -1 for the user's own server.
    PipeWireGrabber(quint32 node, int remote) {
        static std::once_flag initialised;
        std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
        loop = pw_thread_loop_new("tavora-capture", nullptr);
        if (!loop) return;
        context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
        if (!context || pw_thread_loop_start(loop) < 0) {
            if (remote >= 0) ::close(remote);
            return;
        }
        pw_thread_loop_lock(loop);
        // The server owns the descriptor from here, even when connecting fails.
        core = remote >= 0 ? pw_context_connect_fd(context, remote, nullptr, 0)
                           : pw_context_connect(context, nullptr, 0);
        if (core) connectStream(node);
        pw_thread_loop_unlock(loop);
        if (!stream) TAVORA_LOG("screen capture: cannot reach the PipeWire stream %u", node);
    }

    ~PipeWireGrabber() override {
        if (loop) pw_thread_loop_lock(loop);
        if (stream) pw_stream_destroy(stream);
        if (core) pw_core_disconnect(core);
        if (loop) pw_thread_loop_unlock(loop);
        if (loop) pw_thread_loop_stop(loop);
        if (context) pw_context_destroy(context);
        if (loop) pw_thread_loop_destroy(loop);
    }

    bool connected() const { return stream != nullptr; }

    bool withScreen(const std::function<void(const QImage&)>& use) override {
        QMutexLocker locker(&frameLock);
        // The stream starts a moment after we connect; later grabs take what is there.
        if (!latest) frameReady.wait(&frameLock, kFirstFrameWaitMs);
        if (!latest) return false;
        used = serial;
        use(QImage(latestBits, latestWidth, latestHeight, latestStride, QImage::Format_RGB32));
        return true;
    }

    QImage grabScreen() override {
        QImage copy;
        withScreen([&](const QImage& screen) { copy = screen.copy(); });
        return copy;
    }

    bool unchanged() override {
        QMutexLocker locker(&frameLock);
        return latest && used == serial;
    }

    // The compositor draws the cursor into the frames.
    CursorPicture cursor() override { return {}; }

    // The stream is the monitor it was opened for, whatever screens Qt sees (on
    // Xwayland they may be another size); its pictures are sent whole.
    QRect sentArea(const QRect&) const override { return {}; }

private:
    void connectStream(quint32 node) {
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.param_changed = [](void* self, uint32_t id, const spa_pod* param) {
                static_cast<PipeWireGrabber*>(self)->formatChanged(id, param);
            };
            e.process = [](void* self) { static_cast<PipeWireGrabber*>(self)->process(); };
            e.remove_buffer = [](void* self, pw_buffer* buffer) {
                static_cast<PipeWireGrabber*>(self)->removed(buffer);
            };
            return e;
        }();
        stream = pw_stream_new(core, "tavora-screen",
                               pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                 "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
        if (!stream) return;
        pw_stream_add_listener(stream, &listener, &events, this);
        uint8_t buffer[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        const spa_rectangle minSize = SPA_RECTANGLE(1, 1), maxSize = SPA_RECTANGLE(8192, 8192),
                            defSize = SPA_RECTANGLE(1920, 1080);
        const spa_fraction noRate = SPA_FRACTION(0, 1), minRate = SPA_FRACTION(1, 1),
                           maxRate = SPA_FRACTION(kMaxFramesPerSecond, 1);
        const spa_pod* params[1];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
            SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
            SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                                   SPA_VIDEO_FORMAT_BGRA),
            SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defSize, &minSize, &maxSize),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&noRate), SPA_FORMAT_VIDEO_maxFramerate,
            SPA_POD_CHOICE_RANGE_Fraction(&maxRate, &minRate, &maxRate)));
        const auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
        if (pw_stream_connect(stream, PW_DIRECTION_INPUT, node, flags, params, 1) < 0) {
            pw_stream_destroy(stream);
            stream = nullptr;
        }
    }

    // PipeWire's thread.
    void formatChanged(uint32_t id, const spa_pod* param) {
        if (!param || id != SPA_PARAM_Format) return;
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0) return;
        width = int(info.size.width);
        height = int(info.size.height);
        TAVORA_LOG("screen capture: PipeWire stream %dx%d, up to %u/%u frames a second", width,
                   height, info.max_framerate.num, info.max_framerate.denom);
        uint8_t buffer[256];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        const spa_pod* params[1];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
            SPA_POD_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
        pw_stream_update_params(stream, params, 1);
    }

    // PipeWire's thread: keeps the newest frame's buffer, gives the one it replaces back.
    void process() {
        pw_buffer* newest = nullptr;
        while (pw_buffer* buffer = pw_stream_dequeue_buffer(stream)) {
            if (newest) pw_stream_queue_buffer(stream, newest);
            newest = buffer;
        }
        if (!newest) return;
        const spa_data& data = newest->buffer->datas[0];
        const int stride = data.chunk && data.chunk->stride > 0 ? data.chunk->stride : width * 4;
        const qint64 offset = data.chunk ? qint64(data.chunk->offset) : 0;
        // Buffers without picture data carry only cursor updates.
        const bool picture =
            data.data && data.chunk && data.chunk->size > 0 &&
            !(data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) && width > 0 && height > 0 &&
            width <= kMaxSide && height <= kMaxSide && stride >= width * 4 &&
            offset + qint64(stride) * (height - 1) + qint64(width) * 4 <= qint64(data.maxsize);
        if (!picture) {
            pw_stream_queue_buffer(stream, newest);
            return;
        }
        pw_buffer* replaced = nullptr;
        {
            // Waits while the worker reads the frame it replaces.
            QMutexLocker locker(&frameLock);
            replaced = latest;
            latest = newest;
            latestBits = static_cast<const uchar*>(data.data) + offset;
            latestWidth = width;
            latestHeight = height;
            latestStride = stride;
            ++serial;
            frameReady.wakeAll();
        }
        if (replaced) pw_stream_queue_buffer(stream, replaced);
    }

    // PipeWire's thread: a buffer goes away (new format, stream ended); never the one
    // being read, as that read holds the frame lock.
    void removed(pw_buffer* buffer) {
        QMutexLocker locker(&frameLock);
        if (buffer == latest) latest = nullptr;
    }

    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    int width = 0;  // PipeWire's thread
    int height = 0;
    QMutex frameLock;
    QWaitCondition frameReady;
    pw_buffer* latest = nullptr;        // guarded by frameLock: the newest frame, held
    const uchar* latestBits = nullptr;  // guarded by frameLock, with its geometry
    int latestWidth = 0;
    int latestHeight = 0;
    int latestStride = 0;
    quint64 serial = 0;  // guarded by frameLock: frames kept so far
    quint64 used = 0;    // guarded by frameLock: the frame the worker read last
};

// The screen cast once the desktop's session is open: until then (or when it never
// opens) no picture, as when the desktop offers no capture. A session opened anew (the
// compositor closed it and the receiver reopened it, or the operator allowed it again)
// is followed to its new stream.
class SessionGrabber : public ScreenGrabber {
public:
    explicit SessionGrabber(std::function<platform::ScreenCastSource*()> source)
        : source(std::move(source)) {}

    bool withScreen(const std::function<void(const QImage&)>& use) override {
        PipeWireGrabber* current = follow();
        return current && current->withScreen(use);
    }

    QImage grabScreen() override {
        PipeWireGrabber* current = follow();
        return current ? current->grabScreen() : QImage();
    }

    bool unchanged() override { return stream && stream->unchanged(); }
    CursorPicture cursor() override { return {}; }
    QRect sentArea(const QRect&) const override { return {}; }

private:
    // The stream of the session as it is now; null while it is not open.
    PipeWireGrabber* follow() {
        platform::ScreenCastSource* session = source();
        if (!session || !session->isOpen()) {
            if (!waitLogged) TAVORA_LOG("screen capture: the desktop's screen cast is not open");
            waitLogged = true;
            stream.reset();
            return nullptr;
        }
        waitLogged = false;
        if (!stream || generation != session->generation()) {
            stream.reset();
            generation = session->generation();
            stream =
                std::make_unique<PipeWireGrabber>(session->nodeId(), session->openPipeWireRemote());
        }
        return stream->connected() ? stream.get() : nullptr;
    }

    std::function<platform::ScreenCastSource*()> source;
    std::unique_ptr<PipeWireGrabber> stream;
    quint64 generation = 0;  // the session's opening the stream belongs to
    bool waitLogged = false;
};
}  // namespace

std::unique_ptr<ScreenGrabber> makeDesktopScreenGrabber() {
    switch (platform::desktopKind()) {
        case platform::DesktopKind::X11:
            return makeX11ScreenGrabber();
        case platform::DesktopKind::GnomeWayland:
            return std::make_unique<SessionGrabber>(
                []() -> platform::ScreenCastSource* { return platform::MutterSession::shared(); });
        case platform::DesktopKind::OtherWayland:
            return std::make_unique<SessionGrabber>([]() -> platform::ScreenCastSource* {
                return platform::PortalDesktop::shared()->screen();
            });
    }
    return nullptr;
}
