// The base64 decoder in every mode; what it accepts must encode back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "airplay/lib/base64.h"

// Bits 0 and 1 of the first byte set padding and spaces, so 2 means spaces without padding; the
// same coder serves all three passes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    int padding = data[0] & 1;
    int spaces = (data[0] >> 1) & 1;
    data++;
    size--;
    base64_t* coder = base64_init(nullptr, padding, spaces);
    unsigned char* out = nullptr;
    int n = base64_decode(coder, &out, reinterpret_cast<const char*>(data), int(size));
    if (n >= 0) {
        if (size_t(n) > size) __builtin_trap();
        std::vector<char> text(size_t(base64_encoded_length(coder, n)));
        int written = base64_encode(coder, text.data(), out, n);
        // The computed length has one byte more than base64_encode returns: 4 characters need a
        // text of 5.
        if (size_t(written) + 1 != text.size()) __builtin_trap();
        unsigned char* again = nullptr;
        int m = base64_decode(coder, &again, text.data(), written);
        // Comparing lengths first keeps memcmp away from a failed second decode.
        if (m != n || memcmp(again, out, size_t(n)) != 0) __builtin_trap();
        free(again);
    }
    free(out);
    base64_destroy(coder);
    return 0;
}
