/*
 * Bridges the C callbacks of the receiver library to Qt objects. init() registers the free
 * functions below, after which start() can bind the port. Video callbacks look up the process-wide
 * sink and call it directly on the library's thread. Audio callbacks receive the AudioSession that
 * audio_init created and make a blocking queued call to its handler, so audio work runs on the
 * session's thread while the library waits.
 */
#include "airplay/raopservice.h"

#include <QMetaObject>
#include <QThread>
#include <atomic>

#include "airplay/airplayidentity.h"
#include "airplay/lib/raop.h"
#include "airplay/mirrorevents.h"
#include "airplay/raopaudiohandler.h"
#include "airplay/raopcallbackhandler.h"
#include "app/config.h"

namespace {
// Atomic because the sink can be exchanged while the library's threads read it. Callbacks load it
// once into a local, so the null test and the call use the same pointer. The sink is not owned
// here and has to outlive any callback that already loaded it.
std::atomic<IMirrorEvents*> mirrorEvents{nullptr};

// One per audio session; the library hands it back to every audio callback.
struct AudioSession {
    // Runs the event loop that executes the queued audio calls; without it a blocking call would
    // never return.
    QThread* thread = nullptr;
    RaopCallbackHandler* handler = nullptr;
    void* handle = nullptr;  // what RaopAudioHandler::audioInit returned
};

QString text(const char* s) { return QString::fromUtf8(s ? s : ""); }

// Kinds outside the range GenericSender to MacSender become GenericSender, so the cast never
// yields a value beyond those bounds.
SenderKind senderKind(int kind) {
    return kind >= GenericSender && kind <= MacSender ? SenderKind(kind) : GenericSender;
}

void video_setConnectionInfo(const char* name, const char* mac, const char* ip, int kind) {
    MirrorConnectionInfo info{text(name), text(mac), text(ip), senderKind(kind)};
    if (IMirrorEvents* sink = mirrorEvents.load()) sink->setConnectionInfo(info.ip, info);
    TAVORA_LOG("video_setConnectionInfo name: %s mac: %s ip: %s", name, mac, ip);
}

// Only address and kind are known at this point, so name and mac get placeholder text and the sink
// sees an ordinary setConnectionInfo call.
void video_setClientType(const char* ip, int kind) {
    MirrorConnectionInfo info{QStringLiteral("unknwon"), QStringLiteral("unknown"), text(ip),
                              senderKind(kind)};
    if (IMirrorEvents* sink = mirrorEvents.load()) sink->setConnectionInfo(info.ip, info);
}

void video_start(const char* ip) {
    if (IMirrorEvents* sink = mirrorEvents.load()) sink->showMirror(text(ip));
}

void video_stop(const char* ip) {
    if (IMirrorEvents* sink = mirrorEvents.load()) sink->hideMirror(text(ip));
}

void video_options(const char* ip) {
    if (IMirrorEvents* sink = mirrorEvents.load()) sink->mirrorKeepAlive(text(ip));
}

// Thread first, then the handler, which has no parent because an object with a parent cannot be
// moved to another thread. The move must precede the call: a blocking queued call to an object
// living on the calling thread deadlocks.
void* audio_init(void* cls, int bits, int channels, int samplerate) {
    auto* session = new AudioSession;
    session->thread = new QThread;
    session->thread->start(QThread::InheritPriority);
    session->handler = new RaopCallbackHandler(static_cast<RaopAudioHandler*>(cls));
    session->handler->moveToThread(session->thread);
    // Blocking ensures that session->handle is filled in before the library gets the session and
    // can send audio for it.
    QMetaObject::invokeMethod(session->handler, "audioInit", Qt::BlockingQueuedConnection,
                              Q_ARG(void*, &session->handle), Q_ARG(int, bits),
                              Q_ARG(int, channels), Q_ARG(int, samplerate));
    return session;
}

// `opaque` is the pointer audio_init returned. The library's buffer is passed without a copy,
// which works because the call blocks until the slot has made its own; the const_cast only fits
// the slot's signature, and the slot does not write to it.
void audio_process(void*, void* opaque, const void* buffer, int buflen) {
    auto* session = static_cast<AudioSession*>(opaque);
    if (!session) {
        TAVORA_LOG("%s audio_session is NULL,error!", "audio_process_cb");
        return;
    }
    QMetaObject::invokeMethod(session->handler, "audioProcess", Qt::BlockingQueuedConnection,
                              Q_ARG(void*, session->handle),
                              Q_ARG(void*, const_cast<void*>(buffer)), Q_ARG(int, buflen));
}

void audio_flush(void*, void* opaque) {
    auto* session = static_cast<AudioSession*>(opaque);
    if (!session) {
        TAVORA_LOG("%s audio_session is NULL,error!", "audio_flush_cb");
        return;
    }
    QMetaObject::invokeMethod(session->handler, "audioFlush", Qt::BlockingQueuedConnection,
                              Q_ARG(void*, session->handle));
}

void audio_set_volume(void*, void* opaque, float volume) {
    auto* session = static_cast<AudioSession*>(opaque);
    if (!session) {
        TAVORA_LOG("%s audio_session is NULL,error!", "audio_set_volume_cb");
        return;
    }
    QMetaObject::invokeMethod(session->handler, "audioSetVolume", Qt::BlockingQueuedConnection,
                              Q_ARG(void*, session->handle), Q_ARG(float, volume));
}

void audio_set_metadata(void*, void* opaque, const void* buffer, int buflen) {
    auto* session = static_cast<AudioSession*>(opaque);
    if (!session) {
        TAVORA_LOG("%s audio_session is NULL,error!", "audio_set_metadata_cb");
        return;
    }
    QMetaObject::invokeMethod(session->handler, "audioSetMetadata", Qt::BlockingQueuedConnection,
                              Q_ARG(void*, session->handle),
                              Q_ARG(void*, const_cast<void*>(buffer)), Q_ARG(int, buflen));
}

void audio_set_coverart(void*, void* opaque, const void* buffer, int buflen) {
    auto* session = static_cast<AudioSession*>(opaque);
    if (!session) {
        TAVORA_LOG("%s audio_session is NULL,error!", "audio_set_coverart_cb");
        return;
    }
    QMetaObject::invokeMethod(session->handler, "audioSetCoverart", Qt::BlockingQueuedConnection,
                              Q_ARG(void*, session->handle),
                              Q_ARG(void*, const_cast<void*>(buffer)), Q_ARG(int, buflen));
}

// The order matters. The handle is destroyed on its own thread while the event loop still runs,
// then the loop is ended and the thread joined. Only after wait() can the handler be deleted from
// this thread, as nothing can still be executing in it; the thread object and the session go last.
void audio_destroy(void*, void* opaque) {
    auto* session = static_cast<AudioSession*>(opaque);
    if (!session) {
        TAVORA_LOG("%s audio_session is NULL,error!", "audio_destroy_cb");
        return;
    }
    QMetaObject::invokeMethod(session->handler, "audioDestroy", Qt::BlockingQueuedConnection,
                              Q_ARG(void*, session->handle));
    session->thread->quit();
    session->thread->wait();
    delete session->handler;
    delete session->thread;
    delete session;
}
}  // namespace

RaopService::RaopService(QObject* parent) : QObject(parent) {}

RaopService::~RaopService() {
    stop();
    raop_destroy(raop);
}

void RaopService::setMirrorEvents(IMirrorEvents* sink) { mirrorEvents.store(sink); }

// Succeeds once per object and accepts 1 to 99 clients. `cls` must be converted from a
// RaopAudioHandler* exactly, since audio_init casts the void* straight back to that type.
bool RaopService::init(int maxClients, void* cls) {
    if (raop || !cls || maxClients <= 0 || maxClients >= 100) return false;
    raop_callbacks_t callbacks{};
    callbacks.cls = cls;
    callbacks.video_setConnectionInfo = &video_setConnectionInfo;
    callbacks.video_setClientType = &video_setClientType;
    callbacks.video_start = &video_start;
    callbacks.video_stop = &video_stop;
    callbacks.video_options = &video_options;
    callbacks.audio_init = &audio_init;
    callbacks.audio_process = &audio_process;
    callbacks.audio_destroy = &audio_destroy;
    callbacks.audio_flush = &audio_flush;
    callbacks.audio_set_volume = &audio_set_volume;
    callbacks.audio_set_metadata = &audio_set_metadata;
    callbacks.audio_set_coverart = &audio_set_coverart;
    const QByteArray pem = airplay::loadOrCreateKey();
    if (pem.isEmpty()) return false;
    raop = raop_init(maxClients, &callbacks, pem.constData());
    return raop != nullptr;
}

void RaopService::setLogLevel(int level) {
    if (raop) raop_set_log_level(raop, level);
}

// `p` carries the wanted port in and the bound one out, so port 0 ends with the real number in
// boundPort. A failed start leaves the earlier boundPort unchanged.
bool RaopService::start(quint16 port, QByteArray hwaddr) {
    if (!raop) return false;
    unsigned short p = port;
    int result = raop_start(raop, &p, hwaddr.constData(), int(hwaddr.size()));
    if (result >= 0) boundPort = p;
    return result >= 0;
}

void RaopService::reset(const char* ip) {
    if (raop) raop_reset(raop, ip);
}

bool RaopService::isRunning() { return raop && raop_is_running(raop); }

// Keeps the library instance, which only the destructor releases; port() goes on returning the
// last bound number.
void RaopService::stop() {
    if (raop) raop_stop(raop);
}
