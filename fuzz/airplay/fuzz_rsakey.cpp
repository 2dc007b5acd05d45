// The key reader: PEM text (first byte even) or raw DER bytes (odd).
#include <cstddef>
#include <cstdint>
#include <string>

#include "airplay/lib/rsakey.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    bool pem = (data[0] & 1) == 0;
    data++;
    size--;
    if (!pem) {
        rsakey_check_der(data, int(size));
        return 0;
    }
    std::string text(reinterpret_cast<const char*>(data), size);
    rsakey_t* key = rsakey_init_pem(text.c_str());
    if (key) {
        int length = rsakey_get_length(key);
        if (length <= 0 || length > 512) __builtin_trap();
        // Small keys only: the arithmetic of big ones would only slow the search.
        if (length <= 128) {
            char response[1024];
            const unsigned char ip[4] = {127, 0, 0, 1};
            const unsigned char hw[6] = {2, 0x54, 0x41, 0x56, 0x4f, 0x52};
            rsakey_sign(key, response, sizeof(response), "AQIDBAUGBwgJCgsMDQ4PEA", ip, 4, hw, 6);
        }
        rsakey_destroy(key);
    }
    return 0;
}
