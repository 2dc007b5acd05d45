// The RTSP request parser fed in chunks whose sizes the input chooses.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "airplay/lib/http_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // Chunks are 1 to 64 bytes (63 gives 64, 64 gives 1); a zero chunk would never move pos.
    size_t chunk = size_t(data[0] % 64) + 1;
    data++;
    size--;
    http_request_t* request = http_request_init();
    size_t pos = 0;
    while (pos < size) {
        size_t n = size - pos < chunk ? size - pos : chunk;
        int left =
            http_request_add_data(request, reinterpret_cast<const char*>(data + pos), int(n));
        if (left < 0 || size_t(left) > n) __builtin_trap();
        // With n 10 and left 4, pos moves by 6; the other 4 bytes are offered again, to a new
        // request if this one completed.
        pos += n - size_t(left);
        if (http_request_has_error(request)) break;
        if (http_request_is_complete(request)) {
            const char* method = http_request_get_method(request);
            if (!method || !*method) __builtin_trap();
            http_request_get_header(request, "CSeq");
            http_request_get_header(request, "content-type");
            int len = 0;
            const char* body = http_request_get_data(request, &len);
            if (body && len > 0) {
                // Reading the last byte exposes a length beyond the body to a memory checker;
                // volatile keeps the read.
                volatile char sink = body[len - 1];
                (void)sink;
            }
            if (strlen(http_request_get_url(request)) > size) __builtin_trap();
            http_request_destroy(request);
            request = http_request_init();
        }
    }
    // Also runs without an error, on a request that may be new or half parsed.
    http_request_get_error_name(request);
    http_request_get_error_description(request);
    http_request_destroy(request);
    return 0;
}
