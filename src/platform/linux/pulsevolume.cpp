/*
 * Reads and sets the default sink's level and mute flag by running PulseAudio's asynchronous
 * client API as blocking calls. Each public call builds its own client on the stack, which
 * connects in its constructor, looks up the default sink's name and volume, and then either
 * returns what was read or sends one change to that name. Callbacks run only while the calling
 * thread turns the main loop, so they can fill local variables without a lock.
 */
#include "platform/linux/pulsevolume.h"

#include <pulse/pulseaudio.h>

#include <QElapsedTimer>
#include <string>

#include "app/config.h"

namespace platform {
namespace {
constexpr qint64 kTimeoutMs = 2000;

// A blocking client for one request; gives up after kTimeoutMs instead of hanging.
class PulseClient {
public:
    // The clock starts before the connection, so connecting and all later requests share one
    // allowance of kTimeoutMs. On failure or time-out ready stays false, and ok() has to be
    // checked before any request.
    PulseClient() {
        loop = pa_mainloop_new();
        context = pa_context_new(pa_mainloop_get_api(loop), "TavoraServer");
        clock.start();
        // Without this flag the library may start a sound server itself when none is running.
        if (!context || pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return;
        while (!expired()) {
            pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                ready = true;
                return;
            }
            // A failed or terminated context never becomes ready, so there is no point in waiting
            // out the time.
            if (!PA_CONTEXT_IS_GOOD(state)) return;
            iterate();
        }
    }
    ~PulseClient() {
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop) pa_mainloop_free(loop);
    }
    bool ok() const { return ready; }

    // Runs the loop until the operation is done (or the time is up).
    bool wait(pa_operation* op) {
        if (!op) return false;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && !expired())
            iterate();
        bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
        // Cancelling keeps the callback from running later with a pointer to a Ctx that is gone
        // from the stack.
        if (!done) pa_operation_cancel(op);
        pa_operation_unref(op);
        return done;
    }

    // The default sink's name and current volume.
    bool defaultSink(std::string* name, pa_cvolume* volume, int* muted = nullptr) {
        struct Ctx {
            std::string name;
            pa_cvolume volume{};
            int mute = 0;
            bool found = false;
        } ctx;
        auto serverInfo = [](pa_context*, const pa_server_info* info, void* data) {
            // The name is copied because the server info is valid only during the callback.
            if (info && info->default_sink_name)
                static_cast<Ctx*>(data)->name = info->default_sink_name;
        };
        if (!wait(pa_context_get_server_info(context, serverInfo, &ctx)) || ctx.name.empty())
            return false;
        auto sinkInfo = [](pa_context*, const pa_sink_info* info, int eol, void* data) {
            // The callback comes once with the sink and once more with eol set and no info; an
            // unknown name gives only the latter, so found stays false.
            if (eol || !info) return;
            auto* c = static_cast<Ctx*>(data);
            c->volume = info->volume;
            c->mute = info->mute ? 1 : 0;
            c->found = true;
        };
        if (!wait(pa_context_get_sink_info_by_name(context, ctx.name.c_str(), sinkInfo, &ctx)) ||
            !ctx.found)
            return false;
        *name = ctx.name;
        *volume = ctx.volume;
        if (muted) *muted = ctx.mute;
        return true;
    }

    pa_context* context = nullptr;

private:
    bool expired() const { return clock.elapsed() > kTimeoutMs; }
    void iterate() {
        // The timeout is in microseconds: waking at least every 100 ms lets the callers' loops
        // check expired() even when the server is silent.
        if (pa_mainloop_prepare(loop, 100 * 1000) < 0) return;
        pa_mainloop_poll(loop);
        pa_mainloop_dispatch(loop);
    }
    pa_mainloop* loop = nullptr;
    QElapsedTimer clock;
    bool ready = false;
};
}  // namespace

// The loudest channel counts, and the result can exceed 100 for an amplified sink; -1 means it
// could not be read.
int PulseVolume::percent() {
    PulseClient client;
    std::string name;
    pa_cvolume volume{};
    if (!client.ok() || !client.defaultSink(&name, &volume)) return -1;
    // Rounded like the sound server's own percentages, so 37 % in the mixer reads 37.
    return int((quint64(pa_cvolume_max(&volume)) * 100 + PA_VOLUME_NORM / 2) / PA_VOLUME_NORM);
}

void PulseVolume::setPercent(int p) {
    p = p < 0 ? 0 : (p > 100 ? 100 : p);
    TAVORA_LOG("set vol begin");
    PulseClient client;
    std::string name;
    pa_cvolume volume{};
    if (client.ok() && client.defaultSink(&name, &volume)) {
        // Rounded up so that reading the level back gives exactly p again.
        pa_volume_t level = pa_volume_t((quint64(p) * PA_VOLUME_NORM + 99) / 100);
        // The volume just read supplies the channel count; all channels get the same level. For 37
        // % that is 24249 of 65536, which percent() turns back into 37.
        pa_cvolume_set(&volume, volume.channels, level);
        client.wait(pa_context_set_sink_volume_by_name(client.context, name.c_str(), &volume,
                                                       nullptr, nullptr));
    }
    TAVORA_LOG("set vol over");
}

int PulseVolume::muted() {
    PulseClient client;
    std::string name;
    pa_cvolume volume{};
    int mute = -1;
    if (!client.ok() || !client.defaultSink(&name, &volume, &mute)) return -1;
    return mute;
}

bool PulseVolume::setMuted(bool on) {
    PulseClient client;
    std::string name;
    pa_cvolume volume{};
    if (!client.ok() || !client.defaultSink(&name, &volume)) return false;
    return client.wait(pa_context_set_sink_mute_by_name(client.context, name.c_str(), on ? 1 : 0,
                                                        nullptr, nullptr));
}

}  // namespace platform
