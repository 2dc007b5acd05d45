#include "airplay/lib/sdp.h"

#include <cstdlib>
#include <cstring>

struct sdp_s {
    char* data;
    const char* version;
    const char* origin;
    const char* session;
    const char* connection;
    const char* time;
    const char* media;
    const char* rtpmap;
    const char* fmtp;
    const char* rsaaeskey;
    const char* fpaeskey;
    const char* aesiv;
    const char* min_latency;
};

static void parse_line(sdp_t* sdp, char* line) {
    if (strlen(line) < 2 || line[1] != '=') return;
    char* value = line + 2;
    switch (line[0]) {
        case 'v':
            sdp->version = value;
            break;
        case 'o':
            sdp->origin = value;
            break;
        case 's':
            sdp->session = value;
            break;
        case 'c':
            sdp->connection = value;
            break;
        case 't':
            sdp->time = value;
            break;
        case 'm':
            sdp->media = value;
            break;
        case 'a': {
            char* colon = strchr(value, ':');
            if (!colon) return;
            *colon = 0;
            const char* attr = colon + 1;
            if (!strcmp(value, "rtpmap")) {
                if (!sdp->rtpmap) sdp->rtpmap = attr;
            } else if (!strcmp(value, "fmtp")) {
                if (!sdp->fmtp) sdp->fmtp = attr;
            } else if (!strcmp(value, "rsaaeskey")) {
                sdp->rsaaeskey = attr;
            } else if (!strcmp(value, "fpaeskey")) {
                sdp->fpaeskey = attr;
            } else if (!strcmp(value, "aesiv")) {
                sdp->aesiv = attr;
            } else if (!strcmp(value, "min-latency")) {
                sdp->min_latency = attr;
            }
            break;
        }
    }
}

sdp_t* sdp_init(const char* sdpdata, int sdpdatalen) {
    if (!sdpdata || sdpdatalen < 0) return nullptr;
    auto* sdp = static_cast<sdp_t*>(calloc(1, sizeof(sdp_t)));
    if (!sdp) return nullptr;
    sdp->data = static_cast<char*>(malloc(size_t(sdpdatalen) + 1));
    if (!sdp->data) {
        free(sdp);
        return nullptr;
    }
    memcpy(sdp->data, sdpdata, size_t(sdpdatalen));
    sdp->data[sdpdatalen] = 0;

    // Lines end at a line feed (one carriage return before it is dropped); an
    // unterminated last piece is ignored. An embedded NUL ends the text.
    int length = int(strlen(sdp->data));
    int pos = 0;
    while (pos < length) {
        char* lf = static_cast<char*>(memchr(sdp->data + pos, '\n', size_t(length - pos)));
        if (!lf) break;
        int linelen = int(lf - (sdp->data + pos));
        *lf = 0;
        if (linelen > 0 && sdp->data[pos + linelen - 1] == '\r') sdp->data[pos + linelen - 1] = 0;
        parse_line(sdp, sdp->data + pos);
        pos += linelen + 1;
    }
    return sdp;
}

void sdp_destroy(sdp_t* sdp) {
    if (!sdp) return;
    free(sdp->data);
    free(sdp);
}

const char* sdp_get_version(sdp_t* sdp) { return sdp->version; }
const char* sdp_get_origin(sdp_t* sdp) { return sdp->origin; }
const char* sdp_get_session(sdp_t* sdp) { return sdp->session; }
const char* sdp_get_connection(sdp_t* sdp) { return sdp->connection; }
const char* sdp_get_time(sdp_t* sdp) { return sdp->time; }
const char* sdp_get_media(sdp_t* sdp) { return sdp->media; }
const char* sdp_get_rtpmap(sdp_t* sdp) { return sdp->rtpmap; }
const char* sdp_get_fmtp(sdp_t* sdp) { return sdp->fmtp; }
const char* sdp_get_rsaaeskey(sdp_t* sdp) { return sdp->rsaaeskey; }
const char* sdp_get_fpaeskey(sdp_t* sdp) { return sdp->fpaeskey; }
const char* sdp_get_aesiv(sdp_t* sdp) { return sdp->aesiv; }
const char* sdp_get_min_latency(sdp_t* sdp) { return sdp->min_latency; }
