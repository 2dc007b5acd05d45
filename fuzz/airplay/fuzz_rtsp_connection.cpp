// The RTSP server's connection loop over a socket pair: the input is written to the
// connection in pieces whose sizes the input chooses (so requests arrive split and
// pipelined), the server runs turns in between, and its replies are read back.
// Layout: byte 0 seeds the piece sizes, the rest is the byte stream of the peer.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "../../tests/airplay/testkey.h"
#include "airplay/lib/raop_internal.h"

namespace {
void* audio_init(void*, int, int, int) { return nullptr; }
void audio_process(void*, void*, const void*, int) {}
void audio_destroy(void*, void*) {}
void check_text(const char* ip) {
    if (!ip || strlen(ip) > 31) __builtin_trap();
}
void video_info(const char* name, const char* mac, const char* ip, int kind) {
    if (strlen(name) > 2047 || strlen(mac) > 63 || kind < 0 || kind > 3) __builtin_trap();
    check_text(ip);
}
void video_type(const char* ip, int kind) {
    if (kind < 0 || kind > 3) __builtin_trap();
    check_text(ip);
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
        cb.video_setClientType = video_type;
        cb.video_start = check_text;
        cb.video_stop = check_text;
        cb.video_options = check_text;
        raop_t* r = raop_init(10, &cb, text.c_str());
        raop_set_log_level(r, 0);
        const char hw[6] = {1, 2, 3, 4, 5, 6};
        memcpy(r->hwaddr, hw, 6);
        r->hwaddrlen = 6;
        return r;
    }();
    return raop;
}

int pending(int fd) {
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

void drain(int fd) {
    char buf[8192];
    while (recv(fd, buf, sizeof(buf), MSG_DONTWAIT) > 0) {
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    raop_t* raop = instance();
    httpd_t* httpd = raop->httpd;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
    int server = pair[0], peer = pair[1];
    if (!httpd_serve_socket(httpd, server)) {
        close(peer);
        return 0;
    }
    uint32_t seed = data[0] * 2654435761u + 1;
    data++;
    size--;
    size_t pos = 0;
    while (pos < size && httpd_open_connections(httpd) > 0) {
        seed = seed * 1103515245u + 12345u;
        size_t piece = 1 + (seed >> 16) % 700;
        if (piece > size - pos) piece = size - pos;
        if (send(peer, data + pos, piece, MSG_DONTWAIT | MSG_NOSIGNAL) <= 0) break;
        pos += piece;
        // The server reads at most 1 KiB per turn; let it take all that is waiting.
        for (int turn = 0; turn < 64 && httpd_open_connections(httpd) > 0; turn++) {
            httpd_turn(httpd, 0);
            drain(peer);
            if (pending(server) == 0) break;
        }
    }
    // The peer leaves: the server closes the connection on its next turns.
    close(peer);
    for (int turn = 0; turn < 16 && httpd_open_connections(httpd) > 0; turn++)
        httpd_turn(httpd, 0);
    if (httpd_open_connections(httpd) != 0) __builtin_trap();
    return 0;
}
