/*
 * Plays one URL at a time through a libmpv core and turns the core's events into a media status
 * and Qt signals. A request passes the fetch rules, then the redirect probe, and only the URL the
 * probe resolves reaches the core, which is created at that point if none exists. The core's
 * wakeup callback merely queues a drain, so events are handled and signals emitted in the GUI
 * thread. Because events arrive later than the commands that caused them, the playlist entry id
 * and the playing and position flags decide which ones still concern the current file.
 */
#include "presentation/utils/mpvplayer.h"

#include <mpv/client.h>
#include <QUrl>
#include <algorithm>

#include "app/config.h"
#include "presentation/utils/fetchpolicy.h"
#include "presentation/utils/mpvvideowidget.h"
#include "presentation/utils/urlprobe.h"

namespace {
// Options of every core: nothing from the user's mpv configuration, no window, no
// keys, no scripts, and nothing fetched or run beyond the URL itself: no redirects
// (the probe followed the allowed ones), no protocol but http(s), no playlist, HLS
// segment or reference file that could lead to a local file or another host.
const char* const kOptions[][2] = {
    {"access-references", "no"},
    {"load-unsafe-playlists", "no"},
    {"stream-lavf-o", "max_redirects=0,protocol_whitelist=[http,https,tcp,tls]"},
    {"demuxer-lavf-o", "protocol_whitelist=[http,https,tcp,tls]"},
    {"config", "no"},
    {"terminal", "no"},
    {"idle", "yes"},
    {"keep-open", "no"},
    {"force-window", "no"},
    {"osc", "no"},
    {"input-default-bindings", "no"},
    {"input-vo-keyboard", "no"},
    {"load-scripts", "no"},
    {"ytdl", "no"},
    {"osd-level", "0"},
    {"sub-auto", "no"},
    {"audio-file-auto", "no"},
    {"cover-art-auto", "no"},
    {"audio-display", "no"},
    {"hwdec", "no"},
    {"cache", "yes"},
    {"demuxer-max-bytes", "64MiB"},
    {"demuxer-max-back-bytes", "16MiB"},
    {"network-timeout", "15"},
    {"audio-client-name", "TavoraServer"},
    {"user-agent", "Tavora 1.0"},
};

// Rounds to the nearest millisecond, where a bare cast would cut toward zero: 1.2346 s gives
// 1234.6 + 0.5, so 1235, and -0.0016 s gives -1.6 - 0.5, so -2.
qint64 msOf(double seconds) { return qint64(seconds * 1000.0 + (seconds < 0 ? -0.5 : 0.5)); }
}  // namespace

// No core is created here, so a page that never plays costs none. The probe is a child object and
// is deleted with the player.
MpvPlayer::MpvPlayer(MpvVideoWidget* renderTarget, QObject* parent)
    : QObject(parent), target(renderTarget), probe(new UrlProbe(this)) {
    connect(probe, &UrlProbe::resolved, this, [this](const QUrl& url) {
        probing = false;
        load(url);
    });
    connect(probe, &UrlProbe::failed, this, [this](const QString& why) {
        probing = false;
        refuse(probedUrl, why);
    });
}

MpvPlayer::~MpvPlayer() {
    if (!mpv) return;
    // The render context must go before the core.
    if (target) target->detach();
    // The callback holds a bare pointer to this player, so it is removed before the core is shut
    // down.
    mpv_set_wakeup_callback(mpv, nullptr, nullptr);
    mpv_terminate_destroy(mpv);
}

// The member is set only after initialisation succeeded, so a failed attempt leaves it null and
// the next load tries again from scratch.
bool MpvPlayer::ensureCore() {
    if (mpv) return true;
    mpv_handle* core = mpv_create();
    if (!core) {
        TAVORA_LOG("mpv: cannot create a player core");
        return false;
    }
    // Set between creation and mpv_initialize, because options such as "config" and "load-scripts"
    // act during initialisation.
    for (const auto& option : kOptions)
        mpv_set_option_string(core, option[0], option[1]);
    // "libmpv" makes mpv draw through the render API and so into the widget. Without a widget,
    // video is also deselected, so that no picture is decoded only to be discarded.
    mpv_set_option_string(core, "vo", target ? "libmpv" : "null");
    if (!target) mpv_set_option_string(core, "vid", "no");
    if (mpv_initialize(core) < 0) {
        TAVORA_LOG("mpv: initialisation failed");
        mpv_terminate_destroy(core);
        return false;
    }
    mpv = core;
    if (target && !target->attach(mpv)) TAVORA_LOG("mpv: no video render context, sound only");
    // The ids are all 0 because handleProperty tells properties apart by name. mpv also sends an
    // initial change for each observed property, before any file has been loaded.
    mpv_observe_property(mpv, 0, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_observe_property(mpv, 0, "duration", MPV_FORMAT_DOUBLE);
    mpv_observe_property(mpv, 0, "pause", MPV_FORMAT_FLAG);
    mpv_observe_property(mpv, 0, "paused-for-cache", MPV_FORMAT_FLAG);
    mpv_observe_property(mpv, 0, "cache-buffering-state", MPV_FORMAT_INT64);
    mpv_observe_property(mpv, 0, "cache-speed", MPV_FORMAT_INT64);
    mpv_observe_property(mpv, 0, "video-format", MPV_FORMAT_STRING);
    mpv_observe_property(mpv, 0, "audio-codec-name", MPV_FORMAT_STRING);
    mpv_observe_property(mpv, 0, "width", MPV_FORMAT_INT64);
    mpv_observe_property(mpv, 0, "height", MPV_FORMAT_INT64);
    // mpv may call this from any of its threads and forbids calling its API from inside, hence
    // only a flag and a queued call.
    mpv_set_wakeup_callback(
        mpv,
        [](void* self) {
            auto* player = static_cast<MpvPlayer*>(self);
            // At most one drain waits in the GUI thread's queue.
            if (!player->wakeupPending.exchange(true))
                QMetaObject::invokeMethod(player, "drainEvents", Qt::QueuedConnection);
        },
        this);
    return true;
}

// A file already playing goes on while the new URL is probed; load() replaces it later.
void MpvPlayer::play(const QString& text) {
    const QUrl url(text, QUrl::TolerantMode);
    if (!fetchpolicy::fetchable(url)) {
        refuse(text, QStringLiteral("not an http(s) URL with a host"));
        return;
    }
    probing = true;
    probedUrl = text;
    probe->start(url);
}

// Gives the pages the same InvalidMedia, NoMedia sequence as a current file whose playback fails
// in handleEvent.
void MpvPlayer::refuse(const QString& url, const QString& why) {
    TAVORA_LOG("mpv: refused to play %s: %s", qPrintable(url.left(300)), qPrintable(why));
    setStatus(InvalidMedia);
    setStatus(NoMedia);
}

void MpvPlayer::load(const QUrl& url) {
    if (!ensureCore()) {
        setStatus(InvalidMedia);
        return;
    }
    // A URL named by host name comes with the checked address in its place: the name
    // goes in the Host header, and nothing looks it up again. (libavformat's TLS takes
    // its server name from the host it connects to, so https gets no name indication.)
    const QByteArray name = QUrl::toAce(fetchpolicy::pinnedHostName(url));
    // port() is -1 when the URL names none, and the header is then the bare name; with port 8080
    // it ends in ":8080".
    QByteArray header;
    if (!name.isEmpty())
        header = "Host: " + name + (url.port() > 0 ? ":" + QByteArray::number(url.port()) : "");
    // Set even when empty: the property outlives a file, and the previous URL's Host header would
    // otherwise go out with this one.
    mpv_set_property_string(mpv, "http-header-fields", header.constData());
    // Never the raw text: mpv reads text without "://" as a local path.
    const QByteArray bytes = url.toString(QUrl::FullyEncoded).toUtf8();
    const char* args[] = {"loadfile", bytes.constData(), "replace", nullptr};
    mpv_node result;
    if (mpv_command_ret(mpv, args, &result) < 0) {
        TAVORA_LOG("mpv: cannot load %s", bytes.constData());
        setStatus(InvalidMedia);
        return;
    }
    // The id is stored before any event of the new file can be handled, since draining needs a
    // later turn of the GUI thread's event loop.
    currentEntry = 0;
    if (result.format == MPV_FORMAT_NODE_MAP) {
        for (int i = 0; i < result.u.list->num; ++i) {
            if (qstrcmp(result.u.list->keys[i], "playlist_entry_id") == 0 &&
                result.u.list->values[i].format == MPV_FORMAT_INT64)
                currentEntry = quint64(result.u.list->values[i].u.int64);
        }
    }
    mpv_free_node_contents(&result);
    if (target) target->clear();
    playing = true;
    paused = false;
    // Positions of the replaced file may still be queued; they are dropped until the next
    // FILE_LOADED.
    acceptPositions = false;
    positionMs = durationMs = 0;
    cacheSpeed = 0;
    // Pause belongs to the core, not the file, so a file loaded after a paused one would otherwise
    // start paused.
    mpv_set_property_string(mpv, "pause", "no");
}

// For a loaded file no status is set here: EndOfMedia and NoMedia follow when its END_FILE event
// is drained, and playing stays true until then.
void MpvPlayer::stop() {
    if (probing) {
        probe->cancel();
        probing = false;
    }
    if (!mpv || !playing) return;
    acceptPositions = false;
    const char* args[] = {"stop", nullptr};
    mpv_command(mpv, args);
}

void MpvPlayer::pause(bool pause) {
    if (!mpv || !playing) return;
    paused = pause;
    mpv_set_property_string(mpv, "pause", pause ? "yes" : "no");
}

// Sent asynchronously so that the GUI thread doesn't wait for mpv. 12345 ms becomes "12.345",
// counted from the start of the media.
void MpvPlayer::seek(qint64 ms) {
    if (!mpv || !playing) return;
    const QByteArray seconds = QByteArray::number(double(ms) / 1000.0, 'f', 3);
    const char* args[] = {"seek", seconds.constData(), "absolute", nullptr};
    mpv_command_async(mpv, 0, args);
}

void MpvPlayer::drainEvents() {
    // Cleared before the loop: an event that arrives during the drain can then queue another one.
    // Cleared afterwards, its wakeup could be lost.
    wakeupPending.store(false);
    while (mpv) {
        // A timeout of 0 returns at once. The event's data is valid only until the next call, so
        // handlers must copy what they keep.
        mpv_event* event = mpv_wait_event(mpv, 0);
        if (event->event_id == MPV_EVENT_NONE) break;
        handleEvent(*event);
    }
}

void MpvPlayer::handleEvent(const mpv_event& event) {
    switch (event.event_id) {
        case MPV_EVENT_START_FILE: {
            const auto* start = static_cast<const mpv_event_start_file*>(event.data);
            if (quint64(start->playlist_entry_id) != currentEntry) break;
            setStatus(LoadingMedia);
            // mpv fills its cache before the first frame.
            setStatus(BufferingMedia);
            break;
        }
        case MPV_EVENT_FILE_LOADED:
            if (!playing) break;
            acceptPositions = true;
            setStatus(LoadedMedia);
            emit started();
            break;
        // mpv sends this when playback begins and again after a seek, which is what ends the
        // BufferingMedia set at the start.
        case MPV_EVENT_PLAYBACK_RESTART:
            if (playing && status != BufferedMedia) setStatus(BufferedMedia);
            break;
        case MPV_EVENT_END_FILE: {
            const auto* end = static_cast<const mpv_event_end_file*>(event.data);
            const bool current = quint64(end->playlist_entry_id) == currentEntry;
            // The flags fall before the signals, so a slot reading them sees the file as ended.
            // When a file was replaced, its id no longer matches: the new file's flags stay, and
            // NoMedia is not reported.
            if (current) {
                playing = paused = false;
                acceptPositions = false;
            }
            if (end->reason == MPV_END_FILE_REASON_ERROR) {
                TAVORA_LOG("mpv: playback failed: %s", mpv_error_string(end->error));
                if (current) setStatus(InvalidMedia);
            } else {
                // A stop and a replaced file end like the end of the media did.
                setStatus(EndOfMedia);
            }
            if (current) setStatus(NoMedia);
            break;
        }
        case MPV_EVENT_PROPERTY_CHANGE:
            handleProperty(*static_cast<const mpv_event_property*>(event.data));
            break;
        default:
            break;
    }
}

void MpvPlayer::handleProperty(const mpv_event_property& property) {
    const QByteArray name(property.name);
    // An unavailable property arrives without a value, so data must not be read then.
    const bool set = property.format != MPV_FORMAT_NONE && property.data;
    if (name == "time-pos") {
        if (!set || !acceptPositions) return;
        positionMs = msOf(*static_cast<double*>(property.data));
        emit positionChanged(positionMs);
    } else if (name == "duration") {
        if (!set || !playing) return;
        durationMs = msOf(*static_cast<double*>(property.data));
        emit durationChanged(durationMs);
        emit notifyIntervalChanged();
    } else if (name == "pause") {
        if (!set) return;
        const bool now = *static_cast<int*>(property.data) != 0;
        if (playing && now != paused) paused = now;
        emit pausedChanged(paused);
    } else if (name == "paused-for-cache") {
        if (!set || !playing) return;
        setStatus(*static_cast<int*>(property.data) ? BufferingMedia : BufferedMedia);
    } else if (name == "cache-speed") {
        if (set) cacheSpeed = double(*static_cast<int64_t*>(property.data));
    } else if (name == "cache-buffering-state") {
        // mpv reports a percentage and the signal carries a fraction: 45 becomes 0.45.
        if (set && playing)
            emit bufferProgressChanged(*static_cast<int64_t*>(property.data) / 100.0);
    } else if (name == "video-format" || name == "audio-codec-name") {
        // An unavailable codec clears the text, so the name from an earlier file does not linger.
        const QString text =
            set ? QString::fromUtf8(*static_cast<char**>(property.data)) : QString();
        (name == "video-format" ? videoFormat : audioFormat) = text.left(32);
        emitFormat();
    } else if (name == "width" || name == "height") {
        // Clamped while still 64 bits wide, so the narrowing to int cannot overflow: 70000 becomes
        // 65536, and an unavailable size 0.
        const int v =
            set ? int(std::clamp<int64_t>(*static_cast<int64_t*>(property.data), 0, 1 << 16)) : 0;
        (name == "width" ? videoWidth : videoHeight) = v;
        emitFormat();
    }
}

// The audio codec is named only while no video codec is known. Each property change emits by
// itself, so going from 640 x 480 to 1920 x 1080 can briefly report 1920 x 480.
void MpvPlayer::emitFormat() {
    emit mediaFormatChanged(videoFormat.isEmpty() ? audioFormat : videoFormat, videoWidth,
                            videoHeight);
}

// Repeats are swallowed except EndOfMedia and InvalidMedia, since two files in a row may end or
// fail and each has to be reported.
void MpvPlayer::setStatus(MediaStatus next) {
    if (next == status && next != EndOfMedia && next != InvalidMedia) return;
    status = next;
    emit mediaStatusChanged(next);
}
