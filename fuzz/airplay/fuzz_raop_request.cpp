// The request handler with a fuzzed body for SETUP, TEARDOWN, ANNOUNCE, SET_PARAMETER,
// FLUSH, OPTIONS, POST /auth-setup and /fp-setup, GET_PARAMETER; the first byte picks
// the request, whether CSeq is missing and whether an Apple-Challenge header (its
// value taken from the input) comes along.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../../tests/airplay/testkey.h"
#include "airplay/lib/raop_internal.h"

namespace {
void* audio_init(void*, int, int, int) { return nullptr; }
void audio_process(void*, void*, const void*, int) {}
void audio_destroy(void*, void*) {}
void video_info(const char* name, const char* mac, const char* ip, int) {
    if (strlen(name) > 2047 || strlen(mac) > 63 || strlen(ip) > 31) __builtin_trap();
}

raop_t* instance() {
    static raop_t* raop = [] {
        EVP_PKEY* key = testkey::generate(1024);
        const std::string text = testkey::pkcs1Pem(key);
        EVP_PKEY_free(key);
        raop_callbacks_t cb{};
        cb.audio_init = audio_init;
        cb.audio_process = audio_process;
        cb.audio_destroy = audio_destroy;
        cb.video_setConnectionInfo = video_info;
        raop_t* r = raop_init(10, &cb, text.c_str());
        raop_set_log_level(r, 0);
        return r;
    }();
    return raop;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const char* const methods[] = {
        "SETUP", "TEARDOWN", "ANNOUNCE", "SET_PARAMETER", "SET_PARAMETER", "SET_PARAMETER",
        "FLUSH", "OPTIONS",  "POST",     "POST",          "GET_PARAMETER"};
    static const char* const urls[] = {"rtsp://x",    "rtsp://x",  "rtsp://x", "rtsp://x",
                                       "rtsp://x",    "rtsp://x",  "rtsp://x", "*",
                                       "/auth-setup", "/fp-setup", "rtsp://x"};
    static const char* const types[] = {"text/parameters", "image/png",
                                        "application/x-dmap-tagged"};
    // Bits 0-3 pick the request, bit 4 leaves CSeq out, bit 5 adds a challenge.
    int pick = (data[0] & 0x0f) % 11;
    bool no_cseq = data[0] & 0x10;
    bool challenge = (data[0] & 0x20) || pick == 7;
    data++;
    size--;
    auto header_text = [&](size_t max) {
        // A header value: the input up to the first line end (or max bytes).
        size_t n = 0;
        while (n < size && n < max && data[n] != '\r' && data[n] != '\n' && data[n] != 0)
            n++;
        return std::string(reinterpret_cast<const char*>(data), n);
    };
    std::string text = std::string(methods[pick]) + " " + urls[pick] + " RTSP/1.0\r\n";
    if (!no_cseq) text += "CSeq: 1\r\n";
    if (pick >= 3 && pick <= 5) text += std::string("Content-Type: ") + types[pick - 3] + "\r\n";
    if (pick == 6) text += "RTP-Info: " + header_text(64) + "\r\n";
    if (challenge) text += "Apple-Challenge: " + header_text(512) + "\r\n";
    if (size) text += "Content-Length: " + std::to_string(size) + "\r\n";
    text += "\r\n";
    text.append(reinterpret_cast<const char*>(data), size);

    http_request_t* request = http_request_init();
    http_request_add_data(request, text.data(), int(text.size()));
    if (http_request_is_complete(request)) {
        unsigned char local[4] = {127, 0, 0, 1}, remote[4] = {127, 0, 0, 2};
        raop_conn_t conn{instance(), nullptr, local, 4, remote, 4};
        http_response_t* response = nullptr;
        raop_handle_request(&conn, request, &response);
        // Without CSeq there is no reply; with it there always is one.
        if (!response != no_cseq) __builtin_trap();
        if (response) {
            int length = 0;
            const char* bytes = http_response_get_data(response, &length);
            if (!bytes || length <= 0) __builtin_trap();
            http_response_destroy(response);
        }
        if (conn.raop_rtp) raop_rtp_destroy(conn.raop_rtp);
    }
    http_request_destroy(request);
    return 0;
}
