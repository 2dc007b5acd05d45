// The audio session's packet path as its receive thread runs it: datagrams of the
// control socket (resent packets behind a 4-byte prefix) and of the data socket, in an
// order the input chooses. Each record: one byte (bit 0: data, else control socket), a
// 2-byte length, the datagram.
#include <cstddef>
#include <cstdint>

#include "airplay/lib/logger.h"
#include "airplay/lib/raop_buffer.h"
#include "airplay/lib/raop_rtp.h"

namespace {
int blocks = 0;
void* audio_init(void*, int, int, int) { return &blocks; }
void audio_process(void*, void* session, const void* buffer, int length) {
    if (session != &blocks || length < 0 || length > 2048) __builtin_trap();
    if (length > 0) {
        volatile unsigned char last = static_cast<const unsigned char*>(buffer)[length - 1];
        (void)last;
    }
    blocks++;
}
void audio_destroy(void*, void*) {}

logger_t* quiet_logger() {
    static logger_t* logger = [] {
        logger_t* l = logger_init();
        logger_set_level(l, 0);
        return l;
    }();
    return logger;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    raop_callbacks_t cb{};
    cb.audio_init = audio_init;
    cb.audio_process = audio_process;
    cb.audio_destroy = audio_destroy;
    raop_rtp_t* session = raop_rtp_init(quiet_logger(), &cb, RAOP_DECODER_AAC_ELD);
    size_t pos = 0;
    blocks = 0;
    while (pos + 3 <= size) {
        uint8_t op = data[pos];
        size_t len = (size_t(data[pos + 1]) << 8) | data[pos + 2];
        pos += 3;
        if (len > size - pos) len = size - pos;
        if (op & 1)
            raop_rtp_data_packet(session, data + pos, int(len), &blocks);
        else
            raop_rtp_control_packet(session, data + pos, int(len));
        pos += len;
        // One datagram never releases more than the buffer's 32 slots.
        if (blocks > 33) __builtin_trap();
        blocks = 0;
    }
    raop_rtp_destroy(session);
    return 0;
}
