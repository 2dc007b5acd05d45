/*
 * Answers one RTSP request at a time by starting a 200 reply, adding the common headers and
 * branching on the method. SETUP is the central one: its binary property list names a stream type,
 * where 110 announces mirroring video through callbacks and 96 creates and starts the connection's
 * audio session and replies with its ports. SET_PARAMETER and FLUSH act on that session through
 * conn->raop_rtp, which is null until ANNOUNCE or a type 96 SETUP makes one. Handlers that produce
 * a body pass it back through body and bodylen, and raop_handle_request attaches and frees it.
 */
#include <plist/plist.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "airplay/lib/raop_buffer.h"
#include "airplay/lib/raop_internal.h"
#include "airplay/lib/sdp.h"

namespace {
const char kPublic[] =
    "ANNOUNCE, SETUP, RECORD, PAUSE, FLUSH, TEARDOWN, OPTIONS, GET_PARAMETER, SET_PARAMETER";
const char kGetParameterBody[] = "Volume 1.000000";

// Buffer sizes of the sender's self-description; longer values are cut.
constexpr size_t kNameSize = 2048;
// One byte of each size goes to the terminator, so 63 characters of this value and 31 of the
// address survive.
constexpr size_t kMacSize = 64;
constexpr size_t kIpSize = 32;

// root owns the whole tree and must be freed by the caller, even when no stream was found in it.
// dict is borrowed from root and dies with it.
struct Stream {
    plist_t root = nullptr;
    plist_t dict = nullptr;  // streams[0], when it is a dictionary
    uint64_t type = 0;
};

// A missing key, a null dictionary and a value that is not an unsigned integer all read as 0,
// which matches neither stream type handled here.
uint64_t uint_value(plist_t dict, const char* key) {
    plist_t node = dict ? plist_dict_get_item(dict, key) : nullptr;
    uint64_t value = 0;
    if (node && plist_get_node_type(node) == PLIST_UINT) plist_get_uint_val(node, &value);
    return value;
}

// Parses a SETUP/TEARDOWN body; anything unreadable reads as a list without streams.
Stream parse_stream(const char* data, int datalen) {
    Stream s;
    if (!data || datalen <= 0) return s;
    // root stays null when the bytes are not a binary property list; the next check covers that.
    plist_from_bin(data, uint32_t(datalen), &s.root);
    if (!s.root || plist_get_node_type(s.root) != PLIST_DICT) return s;
    plist_t streams = plist_dict_get_item(s.root, "streams");
    if (!streams || plist_get_node_type(streams) != PLIST_ARRAY ||
        plist_array_get_size(streams) < 1)
        return s;
    // Only the first stream of the array is looked at; further entries are ignored.
    plist_t first = plist_array_get_item(streams, 0);
    if (!first || plist_get_node_type(first) != PLIST_DICT) return s;
    s.dict = first;
    s.type = uint_value(first, "type");
    return s;
}

// Copies a data value into a zero-filled buffer of `size`, cut so that it stays
// terminated. A value of another type reads as empty.
void copy_data(plist_t node, char* out, size_t size) {
    memset(out, 0, size);
    if (!node || plist_get_node_type(node) != PLIST_DATA) return;
    char* value = nullptr;
    uint64_t length = 0;
    // The library returns a fresh allocation that is not a terminated string, hence the explicit
    // length and the free below.
    plist_get_data_val(node, &value, &length);
    if (!value) return;
    // For a buffer of 32, a value of 12 bytes is copied whole and one of 40 is cut to 31; the
    // cleared last byte ends the text.
    size_t n = length < size - 1 ? size_t(length) : size - 1;
    memcpy(out, value, n);
    free(value);
}

// Serializes the tree into a buffer that the caller releases with free. A failed conversion gives
// a null body of length 0. The tree itself stays with the caller.
void reply_plist(plist_t root, char** body, int* bodylen) {
    char* bin = nullptr;
    uint32_t binlen = 0;
    plist_to_bin(root, &bin, &binlen);
    *body = bin;
    *bodylen = bin ? int(binlen) : 0;
}

// Builds the reply {streams: [{type, dataPort, controlPort}]}. A null control_port leaves that key
// out, as for video. Each node passes to its parent when it is inserted, so freeing the returned
// root releases everything.
plist_t streams_reply(uint64_t type, uint64_t data_port, const uint64_t* control_port) {
    plist_t root = plist_new_dict();
    plist_t streams = plist_new_array();
    plist_t stream = plist_new_dict();
    plist_dict_set_item(stream, "type", plist_new_uint(type));
    plist_dict_set_item(stream, "dataPort", plist_new_uint(data_port));
    if (control_port) plist_dict_set_item(stream, "controlPort", plist_new_uint(*control_port));
    plist_array_append_item(streams, stream);
    plist_dict_set_item(root, "streams", streams);
    return root;
}

// Handles one stream description. For video the callbacks run in a fixed order: client type, then
// connection info, then start. For audio the session has to be running before the reply is built,
// because the reply carries its port numbers.
void handle_setup(raop_conn_t* conn, const char* ip, http_request_t* request,
                  http_response_t* response, char** body, int* bodylen) {
    raop_t* raop = conn->raop;
    int datalen = 0;
    const char* data = http_request_get_data(request, &datalen);
    // Without a body there is nothing to set up, and the reply goes out without a Session header
    // too.
    if (!data || datalen <= 0) return;

    Stream s = parse_stream(data, datalen);
    // A type of 110 can only have been read from a dictionary, so s.dict is not null in this
    // block.
    if (s.type == 110) {
        plist_t d = s.dict;
        // Only the presence of these three keys counts; their values are not read.
        bool window_stream = plist_dict_get_item(d, "windowStream") != nullptr;
        bool mac_stream = plist_dict_get_item(d, "MacOSXStream") != nullptr;
        bool window8 = plist_dict_get_item(d, "window8upVersion") != nullptr;
        plist_t name = plist_dict_get_item(d, "machine_name");
        plist_t mac = plist_dict_get_item(d, "machine_mac_address");
        plist_t machine_ip = plist_dict_get_item(d, "machine_ip");
        int kind = raop_sender_kind(window_stream, mac_stream, window8);
        if (raop->callbacks.video_setClientType) raop->callbacks.video_setClientType(ip, kind);
        // Connection info is reported only when all three keys are there. The client type above
        // and video_start below do not depend on them.
        if (name && mac && machine_ip) {
            auto* name_text = static_cast<char*>(malloc(kNameSize));
            char mac_text[kMacSize], ip_text[kIpSize];
            if (name_text) {
                copy_data(name, name_text, kNameSize);
                copy_data(mac, mac_text, kMacSize);
                copy_data(machine_ip, ip_text, kIpSize);
                // The address the sender claims for itself is only noted: the
                // connection's own address names its window, so no text from a peer
                // can make windows appear for other addresses.
                logger_log(raop->logger, LOGGER_DEBUG, "SETUP from %s reports machine_ip %s", ip,
                           ip_text);
                if (raop->callbacks.video_setConnectionInfo)
                    raop->callbacks.video_setConnectionInfo(name_text, mac_text, ip, kind);
                free(name_text);
            }
        }
    }
    uint64_t type = s.type;
    // Every node taken from the dictionary above belongs to this tree, so they must not be used
    // after this.
    if (s.root) plist_free(s.root);

    if (type == 110) {
        // Runs before the reply is made, so the receiver side hears of the stream before the
        // sender is told the port. That port is the protocol's fixed one, not one bound here.
        if (raop->callbacks.video_start) raop->callbacks.video_start(ip);
        plist_t reply = streams_reply(110, RAOP_MIRROR_DATA_PORT, nullptr);
        reply_plist(reply, body, bodylen);
        plist_free(reply);
    } else if (type == 96) {
        // A repeated SETUP replaces the session. Destroying the old one joins its thread and
        // closes its sockets before the new one exists, so two sessions of a connection never run
        // side by side.
        if (conn->raop_rtp) {
            raop_rtp_destroy(conn->raop_rtp);
            conn->raop_rtp = nullptr;
        }
        // raop_rtp_start fills these only once its sockets are bound; until then they are 0.
        unsigned short cport = 0, tport = 0, dport = 0;
        conn->raop_rtp = raop_rtp_init(raop->logger, &raop->callbacks, RAOP_DECODER_AAC_ELD);
        if (conn->raop_rtp) {
            // The sender's own control and timing ports are passed as 0, since they are not read
            // from the request. The order of the outputs is control, timing, data.
            raop_rtp_start(conn->raop_rtp, 1, 0, 0, &cport, &tport, &dport);
        } else {
            logger_log(raop->logger, LOGGER_ERR, "Error initializing the audio decoder");
            http_response_set_disconnect(response, 1);
        }
        uint64_t control = cport;
        // The timing port is not part of the reply; only the data and control ports are.
        plist_t reply = streams_reply(96, dport, &control);
        reply_plist(reply, body, bodylen);
        plist_free(reply);
    }
    http_response_add_header(response, "Session", RAOP_SESSION_ID);
}

// Logs the session description and prepares an audio session without a decoder. The session is not
// started here, so it has no sockets or thread, and values set on it merely wait. A later type 96
// SETUP replaces it with a decoding one that runs.
void handle_announce(raop_conn_t* conn, http_request_t* request, http_response_t* response) {
    raop_t* raop = conn->raop;
    int datalen = 0;
    const char* data = http_request_get_data(request, &datalen);
    if (!data) return;
    sdp_t* sdp = sdp_init(data, datalen);
    if (!sdp) return;
    // Absent attributes come back as null, which must not reach a %s conversion.
    auto text = [](const char* value) { return value ? value : "(null)"; };
    logger_log(raop->logger, LOGGER_DEBUG, "connection: %s", text(sdp_get_connection(sdp)));
    logger_log(raop->logger, LOGGER_DEBUG, "rtpmap: %s", text(sdp_get_rtpmap(sdp)));
    logger_log(raop->logger, LOGGER_DEBUG, "fmtp: %s", text(sdp_get_fmtp(sdp)));
    logger_log(raop->logger, LOGGER_DEBUG, "rsaaeskey: %s", text(sdp_get_rsaaeskey(sdp)));
    logger_log(raop->logger, LOGGER_DEBUG, "aesiv: %s", text(sdp_get_aesiv(sdp)));
    logger_log(raop->logger, LOGGER_DEBUG, "fpaeskey: %s", text(sdp_get_fpaeskey(sdp)));
    // The key attributes decrypt nothing here: the audio is taken as sent.
    if (conn->raop_rtp) {
        raop_rtp_destroy(conn->raop_rtp);
        conn->raop_rtp = nullptr;
    }
    conn->raop_rtp = raop_rtp_init(raop->logger, &raop->callbacks, RAOP_DECODER_NONE);
    if (!conn->raop_rtp) {
        logger_log(raop->logger, LOGGER_ERR, "Error initializing the audio decoder");
        http_response_set_disconnect(response, 1);
    }
    sdp_destroy(sdp);
}

// Dispatches on the exact Content-Type, so a value with added parameters matches no branch. The
// session's setters copy what they are given and deliver it later on the audio thread, so the
// request's data need not outlive this call.
void handle_set_parameter(raop_conn_t* conn, http_request_t* request) {
    raop_t* raop = conn->raop;
    const char* content_type = http_request_get_header(request, "Content-Type");
    if (!content_type) return;
    int datalen = 0;
    const char* data = http_request_get_data(request, &datalen);
    if (!strcmp(content_type, "text/parameters")) {
        // The extra byte holds a terminator, which strncmp, atof and sscanf rely on. A zero length
        // leaves an empty text that matches neither prefix.
        char* text = static_cast<char*>(malloc(size_t(datalen) + 1));
        if (!text) return;
        if (datalen) memcpy(text, data, size_t(datalen));
        text[datalen] = 0;
        if (!conn->raop_rtp) {
            logger_log(raop->logger, LOGGER_WARNING, "RAOP not initialized at SET_PARAMETER");
        } else if (!strncmp(text, "volume: ", 8)) {
            // "volume: -15.5" gives -15.5. Text that is no number reads as 0, the top of the range
            // the setter clamps to.
            raop_rtp_set_volume(conn->raop_rtp, float(atof(text + 8)));
        } else if (!strncmp(text, "progress: ", 10)) {
            unsigned int start = 0, curr = 0, end = 0;
            // "progress: 100/250/900" gives start 100, curr 250 and end 900; numbers missing at
            // the end stay 0.
            sscanf(text + 10, "%u/%u/%u", &start, &curr, &end);
            raop_rtp_set_progress(conn->raop_rtp, start, curr, end);
        }
        free(text);
    } else if (!strcmp(content_type, "image/jpeg") || !strcmp(content_type, "image/png")) {
        logger_log(raop->logger, LOGGER_INFO, "Got image data of %d bytes", datalen);
        if (conn->raop_rtp)
            raop_rtp_set_coverart(conn->raop_rtp, data, datalen);
        else
            logger_log(raop->logger, LOGGER_WARNING,
                       "RAOP not initialized at SET_PARAMETER coverart");
    } else if (!strcmp(content_type, "application/x-dmap-tagged")) {
        logger_log(raop->logger, LOGGER_INFO, "Got metadata of %d bytes", datalen);
        if (conn->raop_rtp)
            raop_rtp_set_metadata(conn->raop_rtp, data, datalen);
        else
            logger_log(raop->logger, LOGGER_WARNING,
                       "RAOP not initialized at SET_PARAMETER metadata");
    }
}

void handle_flush(raop_conn_t* conn, http_request_t* request) {
    raop_t* raop = conn->raop;
    // -1 is outside the sequence range and therefore empties the buffer. It stays in force when
    // the header is absent or does not begin with "seq=".
    int next_seq = -1;
    const char* rtpinfo = http_request_get_header(request, "RTP-Info");
    if (rtpinfo) {
        logger_log(raop->logger, LOGGER_INFO, "Flush with RTP-Info: %s", rtpinfo);
        // strtol stops at the first character that is no digit, so "seq=1234;rtptime=99" gives
        // 1234.
        if (!strncmp(rtpinfo, "seq=", 4)) next_seq = int(strtol(rtpinfo + 4, nullptr, 10));
    }
    if (conn->raop_rtp)
        raop_rtp_flush(conn->raop_rtp, next_seq);
    else
        logger_log(raop->logger, LOGGER_WARNING, "RAOP not initialized at FLUSH");
}

// Reports the end of video only for a type 110 body, but asks for the connection to be closed in
// every case. The audio session is not touched here; conn_destroy ends it.
void handle_teardown(raop_conn_t* conn, const char* ip, http_request_t* request,
                     http_response_t* response) {
    int datalen = 0;
    const char* data = http_request_get_data(request, &datalen);
    if (data && datalen > 0) {
        Stream s = parse_stream(data, datalen);
        if (s.type == 110 && conn->raop->callbacks.video_stop) conn->raop->callbacks.video_stop(ip);
        if (s.root) plist_free(s.root);
    }
    http_response_add_header(response, "Connection", "close");
    http_response_set_disconnect(response, 1);
}
}  // namespace

// The order decides when several keys are present: a sender with both windowStream and
// window8upVersion is RAOP_SENDER_WINDOWS8, because the more specific key is tested first.
int raop_sender_kind(bool window_stream, bool mac_stream, bool window8_version) {
    if (window8_version) return RAOP_SENDER_WINDOWS8;
    if (window_stream) return RAOP_SENDER_WINDOWS;
    if (mac_stream) return RAOP_SENDER_MAC;
    return RAOP_SENDER_GENERIC;
}

void raop_handle_request(raop_conn_t* conn, http_request_t* request, http_response_t** out) {
    raop_t* raop = conn->raop;
    const char* method = http_request_get_method(request);
    const char* url = http_request_get_url(request);
    const char* cseq = http_request_get_header(request, "CSeq");
    // Returning here leaves *out untouched, so the caller must have set it beforehand.
    if (!method || !cseq) return;

    char ip[32] = "0.0.0.0";
    if (conn->remotelen >= 4)
        snprintf(ip, sizeof(ip), "%d.%d.%d.%d", conn->remote[0], conn->remote[1], conn->remote[2],
                 conn->remote[3]);
    http_response_t* response = http_response_init("RTSP/1.0", 200, "OK");
    // Stands ahead of the branches so that it also runs for an OPTIONS request that carries a
    // challenge, which never reaches the OPTIONS branch below.
    if (!strcmp(method, "OPTIONS") && raop->callbacks.video_options)
        raop->callbacks.video_options(ip);

    http_response_add_header(response, "CSeq", cseq);
    http_response_add_header(response, "Apple-Jack-Status", "connected; type=analog");

    char* body = nullptr;  // allocated with malloc when set
    int bodylen = 0;
    bool body_static = false;
    const char* challenge = http_request_get_header(request, "Apple-Challenge");
    // The challenge is tested before any method, so such a request gets the signed answer and no
    // method handler runs.
    if (challenge) {
        char signature[512];
        signature[0] = 0;
        // The signature covers the challenge together with the local address and the hardware
        // address from raop_start. On failure the header is still sent, with an empty value.
        if (rsakey_sign(raop->rsakey, signature, sizeof(signature), challenge, conn->local,
                        conn->locallen, raop->hwaddr, raop->hwaddrlen) != 0)
            signature[0] = 0;
        http_response_add_header(response, "Apple-Response", signature);
        logger_log(raop->logger, LOGGER_DEBUG, "Got challenge: %s", challenge);
        logger_log(raop->logger, LOGGER_DEBUG, "Got response: %s", signature);
    } else if (!strcmp(method, "POST") && !strcmp(url, "/fp-setup")) {
        // Nothing to set up: the reply carries no body.
    } else if (!strcmp(method, "POST") && !strcmp(url, "/auth-setup")) {
        int datalen = 0;
        const char* data = http_request_get_data(request, &datalen);
        if (data && datalen > 0) {
            // The reply echoes the request's bytes. They are copied because the common path below
            // frees the body.
            body = static_cast<char*>(malloc(size_t(datalen)));
            if (body) {
                memcpy(body, data, size_t(datalen));
                bodylen = datalen;
            }
        }
    } else if (!strcmp(method, "OPTIONS")) {
        http_response_add_header(response, "Public", kPublic);
    } else if (!strcmp(method, "ANNOUNCE")) {
        handle_announce(conn, request, response);
    } else if (!strcmp(method, "SETUP")) {
        handle_setup(conn, ip, request, response, &body, &bodylen);
    } else if (!strcmp(method, "SET_PARAMETER")) {
        handle_set_parameter(conn, request);
    } else if (!strcmp(method, "FLUSH")) {
        handle_flush(conn, request);
    } else if (!strcmp(method, "TEARDOWN")) {
        handle_teardown(conn, ip, request, response);
    } else if (!strcmp(method, "RECORD")) {
        http_response_add_header(response, "Audio-Latency", "3750");
    } else if (!strcmp(method, "GET_PARAMETER")) {
        http_response_add_header(response, "Content-Type", "text/parameters");
        body = const_cast<char*>(kGetParameterBody);
        bodylen = int(strlen(kGetParameterBody));
        body_static = true;  // points at static text
    }
    // Methods without a branch, such as PAUSE, arrive here with the common headers and no body.
    // The body is released right after this call, so the response must not need it any longer.
    http_response_finish(response, body, bodylen);
    if (body && !body_static) free(body);
    logger_log(raop->logger, LOGGER_DEBUG, "Handled request %s with URL %s", method, url);
    *out = response;
}
