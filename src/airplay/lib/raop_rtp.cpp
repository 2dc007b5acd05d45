/*
 * Runs one audio session: three UDP sockets and a thread that turns arriving packets into PCM
 * callbacks. The RTSP side calls setters that only store the latest value under run_mutex; the
 * thread collects them in process_events on each turn, then waits in select and passes packets
 * through the jitter buffer to audio_process. The buffer has no lock: the thread uses it while
 * running, and raop_rtp_stop touches it only after joining. A stopped session can be started
 * again.
 */
#include "airplay/lib/raop_rtp.h"

#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "airplay/lib/netutils.h"
#include "airplay/lib/raop_buffer.h"

// Means that no flush is pending. It has to differ from -1, which is a real request to empty the
// buffer, and from the sequence numbers 0..65535.
#define NO_FLUSH (-42)
#define RAOP_PACKET_LEN 32768

struct raop_rtp_s {
    logger_t* logger;
    raop_callbacks_t callbacks;
    raop_buffer_t* buffer;

    // Guards everything below that the RTSP thread writes.
    std::mutex run_mutex;
    // Idle is running false and joined true; a live session is the reverse. Both are false while
    // raop_rtp_stop waits for the thread, which keeps raop_rtp_start out until the sockets are
    // closed.
    bool running = false;
    bool joined = true;
    std::thread thread;

    float volume = 0;
    bool volume_changed = false;
    // A waiting copy owned by the session. The thread takes the pointer and frees it after
    // delivery; one never delivered is freed by raop_rtp_destroy.
    unsigned char* metadata = nullptr;
    int metadata_len = 0;
    unsigned char* coverart = nullptr;
    int coverart_len = 0;
    unsigned int progress_start = 0, progress_curr = 0, progress_end = 0;
    bool progress_changed = false;
    int flush = NO_FLUSH;

    unsigned short control_rport = 0, timing_rport = 0;
    int csock = -1, tsock = -1, dsock = -1;
    unsigned short control_lport = 0, timing_lport = 0, data_lport = 0;
};

raop_rtp_t* raop_rtp_init(logger_t* logger, raop_callbacks_t* callbacks, int decoder_kind) {
    if (!logger || !callbacks) return nullptr;
    raop_buffer_t* buffer = raop_buffer_init(decoder_kind);
    if (!buffer) return nullptr;
    // Needs new rather than calloc, because the mutex and the thread have constructors. The
    // callback table is copied, while the logger is borrowed and must outlive the session.
    auto* r = new raop_rtp_s;
    r->logger = logger;
    r->callbacks = *callbacks;
    r->buffer = buffer;
    return r;
}

void raop_rtp_destroy(raop_rtp_t* r) {
    if (!r) return;
    // The thread must be gone before the buffer and the object it works on are released.
    raop_rtp_stop(r);
    raop_buffer_destroy(r->buffer);
    free(r->metadata);
    free(r->coverart);
    delete r;
}

static void close_sockets(raop_rtp_t* r) {
    for (int* fd : {&r->csock, &r->tsock, &r->dsock}) {
        if (*fd != -1) close(*fd);
        *fd = -1;
    }
}

static int init_sockets(raop_rtp_t* r) {
    unsigned short cport = 0, tport = 0, dport = 0;
    // Port 0 asks for any free port, and the number chosen is written back for the reply to the
    // sender.
    r->csock = netutils_init_socket(&cport, 0, 1);
    r->tsock = netutils_init_socket(&tport, 0, 1);
    r->dsock = netutils_init_socket(&dport, 0, 1);
    // select cannot watch descriptors beyond FD_SETSIZE.
    if (r->csock == -1 || r->tsock == -1 || r->dsock == -1 || r->csock >= FD_SETSIZE ||
        r->tsock >= FD_SETSIZE || r->dsock >= FD_SETSIZE) {
        // Also closes the sockets that did open, so a failed start leaves no descriptor behind and
        // the stored port numbers unchanged.
        close_sockets(r);
        return -1;
    }
    r->control_lport = cport;
    r->timing_lport = tport;
    r->data_lport = dport;
    return 0;
}

// Delivers what the RTSP side set since the last turn; false when the session stops.
static bool process_events(raop_rtp_t* r, void* cb_data) {
    bool volume_changed, progress_changed;
    float volume;
    int flush;
    unsigned char *metadata, *coverart;
    int metadata_len, coverart_len;
    unsigned int start, curr, end;
    {
        // Takes everything in one short locked step and calls back after unlocking, so a slow
        // callback does not hold up the RTSP thread. Clearing the pointers hands the copies over
        // to this function.
        std::lock_guard<std::mutex> guard(r->run_mutex);
        if (!r->running) return false;
        volume_changed = r->volume_changed;
        volume = r->volume;
        r->volume_changed = false;
        flush = r->flush;
        r->flush = NO_FLUSH;
        metadata = r->metadata;
        metadata_len = r->metadata_len;
        r->metadata = nullptr;
        r->metadata_len = 0;
        coverart = r->coverart;
        coverart_len = r->coverart_len;
        r->coverart = nullptr;
        r->coverart_len = 0;
        progress_changed = r->progress_changed;
        start = r->progress_start;
        curr = r->progress_curr;
        end = r->progress_end;
        r->progress_changed = false;
    }
    const raop_callbacks_t& cb = r->callbacks;
    if (volume_changed && cb.audio_set_volume) cb.audio_set_volume(cb.cls, cb_data, volume);
    if (flush != NO_FLUSH) {
        // Done here and not in raop_rtp_flush because the buffer belongs to this thread. Old
        // packets are gone before the callback hears of the flush.
        raop_buffer_flush(r->buffer, flush);
        if (cb.audio_flush) cb.audio_flush(cb.cls, cb_data);
    }
    if (metadata) {
        if (cb.audio_set_metadata) cb.audio_set_metadata(cb.cls, cb_data, metadata, metadata_len);
        free(metadata);
    }
    if (coverart) {
        if (cb.audio_set_coverart) cb.audio_set_coverart(cb.cls, cb_data, coverart, coverart_len);
        free(coverart);
    }
    if (progress_changed && cb.audio_set_progress)
        cb.audio_set_progress(cb.cls, cb_data, start, curr, end);
    return true;
}

static void deliver_pcm(raop_rtp_t* r, void* cb_data) {
    int length = 0;
    const void* pcm;
    // The last argument says not to wait for resends, so gaps become silence at once: if 10 was
    // played and 12 arrives, a silent block for 11 goes out, then 12.
    while ((pcm = raop_buffer_dequeue(r->buffer, &length, 1)) != nullptr)
        r->callbacks.audio_process(r->callbacks.cls, cb_data, pcm, length);
}

void raop_rtp_control_packet(raop_rtp_t* r, const unsigned char* packet, int length) {
    if (length < 12 || length > RAOP_PACKET_LEN) return;
    // Drops the marker bit, the top bit of the second byte: 0xd6 becomes 0x56.
    int type = packet[1] & ~0x80;
    logger_log(r->logger, LOGGER_DEBUG, "Got control packet of type 0x%02x", type);
    // Only stored here; the block goes out when the next data packet triggers deliver_pcm. Totals
    // of 12 to 15 bytes leave fewer than 12 after the prefix, and the buffer refuses those.
    if (type == 0x56) {
        // A resent audio packet: the RTP packet follows a 4-byte prefix.
        raop_buffer_queue(r->buffer, packet + 4, length - 4, 1);
    }
}

void raop_rtp_data_packet(raop_rtp_t* r, const unsigned char* packet, int length, void* cb_data) {
    if (length < 12 || length > RAOP_PACKET_LEN) return;
    raop_buffer_queue(r->buffer, packet, length, 1);
    deliver_pcm(r, cb_data);
}

static void rtp_thread_udp(raop_rtp_t* r) {
    // One receive buffer per session thread, not on the stack: 32 KiB.
    auto* packet = static_cast<unsigned char*>(malloc(RAOP_PACKET_LEN));
    // Opens the output as 16-bit stereo at 44100 Hz on this thread. audio_destroy below is its
    // counterpart on every way out, even when the packet buffer could not be allocated and the
    // loop never runs.
    void* cb_data = r->callbacks.audio_init(r->callbacks.cls, 16, 2, 44100);
    while (packet && process_events(r, cb_data)) {
        fd_set rfds;
        FD_ZERO(&rfds);
        FD_SET(r->csock, &rfds);
        FD_SET(r->tsock, &rfds);
        FD_SET(r->dsock, &rfds);
        int nfds = r->csock;
        if (r->tsock > nfds) nfds = r->tsock;
        if (r->dsock > nfds) nfds = r->dsock;
        // Wakes the loop after at most 5 ms without packets, which bounds how long a stop or a new
        // setting waits. It is set anew on each turn because select may change it.
        struct timeval tv = {0, 5000};
        int ret = select(nfds + 1, &rfds, nullptr, nullptr, &tv);
        if (ret == 0) continue;
        if (ret == -1) {
            if (errno == EINTR) continue;
            break;
        }
        // One socket is served per turn, control first. Data left on the others keeps them
        // readable, so the next select returns at once.
        if (FD_ISSET(r->csock, &rfds)) {
            // MSG_TRUNC reports the real size, so an oversized datagram is dropped
            // instead of being cut to the buffer.
            ssize_t n = recv(r->csock, packet, RAOP_PACKET_LEN, MSG_TRUNC);
            if (n > 0 && n <= RAOP_PACKET_LEN) raop_rtp_control_packet(r, packet, int(n));
        } else if (FD_ISSET(r->tsock, &rfds)) {
            logger_log(r->logger, LOGGER_INFO, "Would have timing packet in queue");
            // Read it anyway: an unread datagram would keep the socket ready and spin.
            recv(r->tsock, packet, RAOP_PACKET_LEN, 0);
        } else if (FD_ISSET(r->dsock, &rfds)) {
            ssize_t n = recv(r->dsock, packet, RAOP_PACKET_LEN, MSG_TRUNC);
            if (n > 0 && n <= RAOP_PACKET_LEN) raop_rtp_data_packet(r, packet, int(n), cb_data);
        }
    }
    free(packet);
    logger_log(r->logger, LOGGER_INFO, "Exiting UDP RAOP thread");
    r->callbacks.audio_destroy(r->callbacks.cls, cb_data);
}

void raop_rtp_start(raop_rtp_t* r, int use_udp, unsigned short control_rport,
                    unsigned short timing_rport, unsigned short* control_lport,
                    unsigned short* timing_lport, unsigned short* data_lport) {
    std::lock_guard<std::mutex> guard(r->run_mutex);
    // A session that runs or is still being stopped is left alone, and the port outputs are not
    // written, just as when the sockets fail.
    if (r->running || !r->joined) return;
    (void)use_udp;  // the mirror audio always comes over UDP
    r->control_rport = control_rport;
    r->timing_rport = timing_rport;
    if (init_sockets(r) < 0) {
        logger_log(r->logger, LOGGER_INFO, "Initializing sockets failed");
        return;
    }
    if (control_lport) *control_lport = r->control_lport;
    if (timing_lport) *timing_lport = r->timing_lport;
    if (data_lport) *data_lport = r->data_lport;
    // Set before the thread exists. Its first process_events also waits for the lock held here, so
    // it cannot see running as false and quit early.
    r->running = true;
    r->joined = false;
    r->thread = std::thread(rtp_thread_udp, r);
}

void raop_rtp_set_volume(raop_rtp_t* r, float volume) {
    // Keeps the value within -144..0: 5 becomes 0 and -200 becomes -144.
    if (volume > 0.0f) volume = 0.0f;
    if (volume < -144.0f) volume = -144.0f;
    std::lock_guard<std::mutex> guard(r->run_mutex);
    r->volume = volume;
    r->volume_changed = true;
}

// The caller holds run_mutex and passes a positive length. The copy is made before the old one is
// freed, so a failed allocation keeps the earlier value; otherwise an undelivered older value is
// replaced.
static void replace_copy(unsigned char** slot, int* slot_len, const char* data, int datalen) {
    auto* copy = static_cast<unsigned char*>(malloc(size_t(datalen)));
    if (!copy) return;
    memcpy(copy, data, size_t(datalen));
    free(*slot);
    *slot = copy;
    *slot_len = datalen;
}

void raop_rtp_set_metadata(raop_rtp_t* r, const char* data, int datalen) {
    if (!data || datalen <= 0) return;
    std::lock_guard<std::mutex> guard(r->run_mutex);
    replace_copy(&r->metadata, &r->metadata_len, data, datalen);
}

void raop_rtp_set_coverart(raop_rtp_t* r, const char* data, int datalen) {
    if (!data || datalen <= 0) return;
    std::lock_guard<std::mutex> guard(r->run_mutex);
    replace_copy(&r->coverart, &r->coverart_len, data, datalen);
}

void raop_rtp_set_progress(raop_rtp_t* r, unsigned int start, unsigned int curr, unsigned int end) {
    // One lock covers all three numbers, so the thread never pairs a new start with an old end.
    std::lock_guard<std::mutex> guard(r->run_mutex);
    r->progress_start = start;
    r->progress_curr = curr;
    r->progress_end = end;
    r->progress_changed = true;
}

void raop_rtp_flush(raop_rtp_t* r, int next_seq) {
    std::lock_guard<std::mutex> guard(r->run_mutex);
    // Only records the request; a second one before the thread's next turn replaces the first.
    r->flush = next_seq;
}

void raop_rtp_stop(raop_rtp_t* r) {
    {
        std::lock_guard<std::mutex> guard(r->run_mutex);
        if (!r->running) return;
        // The lock is released before the join, because the thread needs it in process_events to
        // see this flag; holding it would block both forever. For the same reason of waiting on
        // itself, the session's own callbacks must not call this.
        r->running = false;
    }
    if (r->thread.joinable()) r->thread.join();
    // Closed only after the join, so the thread never selects on a closed or reused descriptor.
    close_sockets(r);
    raop_buffer_flush(r->buffer, -1);
    std::lock_guard<std::mutex> guard(r->run_mutex);
    r->joined = true;
}
