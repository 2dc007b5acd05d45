// The SDP reader of ANNOUNCE.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "airplay/lib/sdp.h"

// Parses the input as one SDP text, then asks the getters for their fields and traps if a returned
// string is longer than the whole input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sdp_t* sdp = sdp_init(reinterpret_cast<const char*>(data), int(size));
    if (!sdp) return 0;
    const char* (*getters[])(sdp_t*) = {sdp_get_version,    sdp_get_origin, sdp_get_session,
                                        sdp_get_connection, sdp_get_time,   sdp_get_media,
                                        sdp_get_rtpmap,     sdp_get_fmtp,   sdp_get_rsaaeskey,
                                        sdp_get_fpaeskey,   sdp_get_aesiv,  sdp_get_min_latency};
    // Null results are skipped; strlen walks each value to its terminator, so a 10-byte input
    // allows at most 10 characters.
    for (auto getter : getters)
        if (const char* value = getter(sdp))
            if (strlen(value) > size) __builtin_trap();
    sdp_destroy(sdp);
    return 0;
}
