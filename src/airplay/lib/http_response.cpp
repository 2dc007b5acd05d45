/*
 * Builds a reply as one growing byte string in wire order, so the calls must come in that order
 * too: init writes the status line, added headers follow, and finish ends the header block and
 * adds the body. Nothing already written can be changed later. The disconnect flag travels beside
 * the bytes and is not part of them.
 */
#include "airplay/lib/http_response.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <string>

struct http_response_s {
    std::string data;
    bool complete = false;
    bool disconnect = false;
};

static void append(http_response_t* r, const char* bytes, size_t length) {
    // Grow by doubling from 1024 so that a reply costs few allocations.
    size_t need = r->data.size() + length;
    // A need of 3000 bytes with a capacity of 1024 goes 1024, 2048, 4096.
    if (need > r->data.capacity()) {
        size_t capacity = r->data.capacity() < 1024 ? 1024 : r->data.capacity();
        while (capacity < need)
            capacity *= 2;
        r->data.reserve(capacity);
    }
    r->data.append(bytes, length);
}

static void append(http_response_t* r, const char* text) { append(r, text, strlen(text)); }

http_response_t* http_response_init(const char* protocol, int code, const char* message) {
    assert(code >= 100 && code < 1000);
    auto* r = new http_response_s;
    r->data.reserve(1024);
    char codestr[8];
    snprintf(codestr, sizeof(codestr), "%u", unsigned(code) % 1000);
    append(r, protocol);
    append(r, " ");
    append(r, codestr);
    append(r, " ");
    append(r, message);
    append(r, "\r\n");
    return r;
}

void http_response_destroy(http_response_t* r) { delete r; }

void http_response_add_header(http_response_t* r, const char* name, const char* value) {
    assert(r && name && value);
    append(r, name);
    append(r, ": ");
    append(r, value);
    append(r, "\r\n");
}

void http_response_finish(http_response_t* r, const char* data, int datalen) {
    assert(r);
    assert(datalen == 0 || (data && datalen > 0));
    // An empty reply gets no Content-Length, just the blank line that ends its headers. The body
    // is appended by length, so it may hold zero bytes.
    if (data && datalen > 0) {
        char lenstr[16];
        snprintf(lenstr, sizeof(lenstr), "%d", datalen);
        append(r, "Content-Length: ");
        append(r, lenstr);
        append(r, "\r\n\r\n");
        append(r, data, size_t(datalen));
    } else {
        append(r, "\r\n");
    }
    r->complete = true;
}

void http_response_set_disconnect(http_response_t* r, int disconnect) {
    r->disconnect = disconnect != 0;
}

int http_response_get_disconnect(http_response_t* r) { return r->disconnect; }

// The pointer leads into the response's own buffer, so the bytes must be used or copied before
// http_response_destroy.
const char* http_response_get_data(http_response_t* r, int* datalen) {
    assert(r && datalen);
    assert(r->complete);
    *datalen = int(r->data.size());
    return r->data.data();
}
