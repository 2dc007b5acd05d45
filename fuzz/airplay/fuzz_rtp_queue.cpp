// The jitter buffer with the AAC-ELD decoder: a stream of datagrams (2-byte length
// prefix each), with dequeues and flushes in between as the input chooses.
#include <cstddef>
#include <cstdint>

#include "airplay/lib/raop_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    raop_buffer_t* buffer = raop_buffer_init(RAOP_DECODER_AAC_ELD);
    size_t pos = 0;
    while (pos + 3 <= size) {
        uint8_t op = data[pos];
        size_t len = (size_t(data[pos + 1]) << 8) | data[pos + 2];
        pos += 3;
        if (len > size - pos) len = size - pos;
        if (op == 0xff) {
            raop_buffer_flush(buffer, len < 3 ? -1 : int(len));
            continue;
        }
        int r = raop_buffer_queue(buffer, data + pos, int(len), 1);
        if (r < -1 || r > 1) __builtin_trap();
        pos += len;
        if (op & 1) {
            int out = -1;
            const void* pcm;
            int guard = 0;
            while ((pcm = raop_buffer_dequeue(buffer, &out, 1)) != nullptr) {
                if (out < 0 || out > 2048) __builtin_trap();
                if (out > 0) {
                    volatile unsigned char sink = static_cast<const unsigned char*>(pcm)[out - 1];
                    (void)sink;
                }
                if (++guard > 40) __builtin_trap();  // never more than the 32 slots
            }
        }
    }
    raop_buffer_destroy(buffer);
    return 0;
}
