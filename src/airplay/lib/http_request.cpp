/*
 * Parses one HTTP or RTSP request from data that may arrive in pieces of any size.
 * http_request_add_data() runs a state machine over the bytes, keeping its state in the request
 * object between calls, and moves from request line to headers to an optional body. The first
 * error stops parsing for good, and size limits bound what a request can make the object store.
 * The getters read the same object, so pointers they return into it last until more data is added
 * or the request is destroyed. A finished object takes no second request; each needs a new one.
 */
#include "airplay/lib/http_request.h"

#include <strings.h>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {
// Request line and headers together may not exceed this; a peer cannot make us grow
// without bound before the body.
constexpr size_t kMaxHeaderBytes = 80 * 1024;
// Bodies of this protocol are small (plists, cover art); anything larger is refused.
constexpr unsigned long long kMaxBodyBytes = 8ull * 1024 * 1024;
// The handshake echo target copies its body into the reply; real handshakes are tens
// of bytes, so a few KiB is plenty and keeps one reply small.
constexpr unsigned long long kMaxAuthSetupBodyBytes = 4096;
// Memory is taken as the body arrives, not on the word of its header alone.
constexpr size_t kBodyReserveBytes = 64 * 1024;

// The position in this table is the method number that http_method_name() turns back into text.
const char* const kMethods[] = {
    "DELETE",   "GET",       "HEAD",          "POST",          "PUT",       "CONNECT",
    "OPTIONS",  "TRACE",     "COPY",          "LOCK",          "MKCOL",     "MOVE",
    "PROPFIND", "PROPPATCH", "SEARCH",        "UNLOCK",        "REPORT",    "MKACTIVITY",
    "CHECKOUT", "MERGE",     "M-SEARCH",      "NOTIFY",        "SUBSCRIBE", "UNSUBSCRIBE",
    "PATCH",    "PURGE",     "DESCRIBE",      "ANNOUNCE",      "SETUP",     "PLAY",
    "PAUSE",    "TEARDOWN",  "GET_PARAMETER", "SET_PARAMETER", "REDIRECT",  "RECORD",
    "FLUSH",
};
constexpr int kMethodCount = int(sizeof(kMethods) / sizeof(kMethods[0]));

// The values index kErrors, so both lists must keep the same order.
enum Error {
    HPE_OK,
    HPE_INVALID_METHOD,
    HPE_INVALID_URL,
    HPE_INVALID_VERSION,
    HPE_LF_EXPECTED,
    HPE_INVALID_HEADER_TOKEN,
    HPE_INVALID_CONTENT_LENGTH,
    HPE_HEADER_OVERFLOW,
    HPE_BODY_TOO_LARGE,
    HPE_MESSAGE_COMPLETE,
};

struct ErrorText {
    const char* name;
    const char* description;
};
const ErrorText kErrors[] = {
    {"HPE_OK", "success"},
    {"HPE_INVALID_METHOD", "invalid HTTP method"},
    {"HPE_INVALID_URL", "invalid URL"},
    {"HPE_INVALID_VERSION", "invalid HTTP version"},
    {"HPE_LF_EXPECTED", "LF character expected"},
    {"HPE_INVALID_HEADER_TOKEN", "invalid character in header"},
    {"HPE_INVALID_CONTENT_LENGTH", "invalid character in content-length header"},
    {"HPE_HEADER_OVERFLOW", "too many header bytes seen; overflow detected"},
    {"HPE_BODY_TOO_LARGE", "body larger than the receiver accepts"},
    {"HPE_MESSAGE_COMPLETE", "data after the end of the request"},
};

// The order matters: the states before S_BODY are those whose bytes count towards kMaxHeaderBytes.
enum State {
    S_METHOD,
    S_URL_START,
    S_URL,
    S_PROTOCOL,
    S_LINE_LF,
    S_HEADER_START,
    S_HEADER_NAME,
    S_HEADER_VALUE_START,
    S_HEADER_VALUE,
    S_HEADER_LF,
    S_HEADERS_END_LF,
    S_BODY,
    S_DONE,
};

bool isTokenChar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    // Setting bit 0x20 folds upper case onto lower case, so one range test covers both.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    // strchr() also finds the terminating zero of its string, hence the separate test that c is
    // not 0.
    return strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

bool isProtocol(const std::string& p) {
    if (p == "RTSP/1.0") return true;
    return p.size() == 8 && p.compare(0, 5, "HTTP/") == 0 && p[5] >= '0' && p[5] <= '9' &&
           p[6] == '.' && p[7] >= '0' && p[7] <= '9';
}
}  // namespace

struct http_request_s {
    State state = S_METHOD;
    Error error = HPE_OK;
    size_t header_bytes = 0;
    std::string method_token;
    int method = -1;
    std::string protocol;
    std::string url;
    // Alternating name, value, name, value...
    std::vector<std::string> headers;
    bool has_content_length = false;
    unsigned long long content_length = 0;
    std::string data;
    bool complete = false;
};

http_request_t* http_request_init(void) { return new http_request_s; }

void http_request_destroy(http_request_t* request) { delete request; }

const char* http_method_name(int method) {
    if (method < 0 || method >= kMethodCount) return "<unknown>";
    return kMethods[method];
}

// Runs at the end of each header line: trims trailing blanks from the value and, for
// Content-Length, parses it. It returns false just for a bad length; other headers pass unchecked.
static bool finish_header(http_request_t* r) {
    std::string& value = r->headers.back();
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.pop_back();
    const std::string& name = r->headers[r->headers.size() - 2];
    if (strcasecmp(name.c_str(), "Content-Length") != 0) return true;
    // Nineteen digits are at most 9999999999999999999, which fits in 64 bits, so the sum below
    // cannot overflow.
    if (value.empty() || value.size() > 19) return false;
    unsigned long long length = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return false;
        length = length * 10 + unsigned(c - '0');
    }
    // Two different lengths would make the body boundary ambiguous.
    if (r->has_content_length && r->content_length != length) return false;
    r->has_content_length = true;
    r->content_length = length;
    return true;
}

static void complete_message(http_request_t* r) {
    r->state = S_DONE;
    r->complete = true;
}

// Returns how many bytes were left unused, 0 when all were taken. When a request completes in the
// middle of the buffer, the rest is returned without an error; passing more data to the same
// object afterwards sets HPE_MESSAGE_COMPLETE.
int http_request_add_data(http_request_t* r, const char* data, int datalen) {
    if (!r || !data || datalen <= 0) return 0;
    if (r->error != HPE_OK) return datalen;
    if (r->complete) {
        r->error = HPE_MESSAGE_COMPLETE;
        return datalen;
    }
    int i = 0;
    // The offending byte counts as unused: an error at index 3 of 10 bytes returns 7.
    auto fail = [&](Error e) {
        r->error = e;
        return datalen - i;
    };
    for (; i < datalen; ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        // Line ends and separators count too, and the total carries over from call to call.
        if (r->state < S_BODY && ++r->header_bytes > kMaxHeaderBytes)
            return fail(HPE_HEADER_OVERFLOW);
        switch (r->state) {
            case S_METHOD:
                if (c == ' ') {
                    r->method = -1;
                    // The token is compared as a whole and with its case, so an empty or unlisted
                    // one leaves -1 and is refused.
                    for (int m = 0; m < kMethodCount; ++m)
                        if (r->method_token == kMethods[m]) r->method = m;
                    if (r->method < 0) return fail(HPE_INVALID_METHOD);
                    r->state = S_URL_START;
                } else if (((c >= 'A' && c <= 'Z') || c == '-' || c == '_') &&
                           r->method_token.size() < 16) {
                    r->method_token += char(c);
                } else {
                    return fail(HPE_INVALID_METHOD);
                }
                break;
            case S_URL_START:
            case S_URL:
                // A space ends the URL once it has a character; a second space right after the
                // method is an error because the state is still S_URL_START.
                if (c == ' ' && r->state == S_URL) {
                    r->state = S_PROTOCOL;
                } else if (c > 0x20 && c < 0x7f) {
                    r->url += char(c);
                    r->state = S_URL;
                } else {
                    return fail(HPE_INVALID_URL);
                }
                break;
            case S_PROTOCOL:
                if (c == '\r' || c == '\n') {
                    if (!isProtocol(r->protocol)) return fail(HPE_INVALID_VERSION);
                    // A line may end in CR LF or in a bare LF; after CR, the LF is required.
                    r->state = c == '\r' ? S_LINE_LF : S_HEADER_START;
                } else if (r->protocol.size() < 8) {
                    r->protocol += char(c);
                } else {
                    return fail(HPE_INVALID_VERSION);
                }
                break;
            case S_LINE_LF:
            case S_HEADER_LF:
            case S_HEADERS_END_LF:
                if (c != '\n') return fail(HPE_LF_EXPECTED);
                if (r->state != S_HEADERS_END_LF) {
                    r->state = S_HEADER_START;
                    break;
                }
                // The state stays S_HEADERS_END_LF here, which tells the next case that the blank
                // line is finished.
                [[fallthrough]];
            case S_HEADER_START:
                if (r->state == S_HEADERS_END_LF || c == '\n') {
                    // Without a length, or with length 0, the request ends here. The current LF is
                    // used up, hence the extra - 1 in the return value.
                    if (!r->has_content_length || r->content_length == 0) {
                        complete_message(r);
                        return datalen - i - 1;
                    }
                    if (r->content_length > kMaxBodyBytes) return fail(HPE_BODY_TOO_LARGE);
                    if (r->content_length > kMaxAuthSetupBodyBytes && r->url == "/auth-setup")
                        return fail(HPE_BODY_TOO_LARGE);
                    // A larger body grows the string as its bytes come in.
                    r->data.reserve(
                        size_t(std::min<unsigned long long>(r->content_length, kBodyReserveBytes)));
                    r->state = S_BODY;
                } else if (c == '\r') {
                    r->state = S_HEADERS_END_LF;
                } else if (isTokenChar(c)) {
                    // Name and value are added as a pair, so the current value is at the back and
                    // its name one before it. finish_header() relies on this.
                    r->headers.emplace_back(1, char(c));
                    r->headers.emplace_back();
                    r->state = S_HEADER_NAME;
                } else {
                    return fail(HPE_INVALID_HEADER_TOKEN);
                }
                break;
            case S_HEADER_NAME:
                if (c == ':') {
                    // Blanks are no token characters, so a space between name and colon has
                    // already been refused.
                    r->state = S_HEADER_VALUE_START;
                } else if (isTokenChar(c)) {
                    r->headers[r->headers.size() - 2] += char(c);
                } else {
                    return fail(HPE_INVALID_HEADER_TOKEN);
                }
                break;
            case S_HEADER_VALUE_START:
                if (c == ' ' || c == '\t') break;
                r->state = S_HEADER_VALUE;
                // The first byte that is not a blank belongs to the value, or is the line end of
                // an empty one, and must be handled in the same pass.
                [[fallthrough]];
            case S_HEADER_VALUE:
                if (c == '\r' || c == '\n') {
                    if (!finish_header(r)) return fail(HPE_INVALID_CONTENT_LENGTH);
                    r->state = c == '\r' ? S_HEADER_LF : S_HEADER_START;
                } else if (c == 0 || c == 0x7f || (c < 0x20 && c != '\t')) {
                    return fail(HPE_INVALID_HEADER_TOKEN);
                } else {
                    r->headers.back() += char(c);
                }
                break;
            case S_BODY: {
                // The body is copied in blocks. With a length of 10 and pieces of 4 and 8 bytes,
                // the first call takes 4, the second takes 6 and returns 2.
                size_t want = size_t(r->content_length) - r->data.size();
                size_t have = size_t(datalen - i);
                size_t take = want < have ? want : have;
                r->data.append(data + i, take);
                i += int(take);
                if (r->data.size() == r->content_length) {
                    complete_message(r);
                    return datalen - i;
                }
                // Here the input is used up and i equals datalen, so stepping back lets the loop
                // end exactly there.
                --i;  // the loop's increment
                break;
            }
            case S_DONE:
                return datalen - i;
        }
    }
    return 0;
}

int http_request_is_complete(http_request_t* r) { return r && r->complete; }

int http_request_has_error(http_request_t* r) { return r && r->error != HPE_OK; }

const char* http_request_get_error_name(http_request_t* r) {
    return r ? kErrors[r->error].name : nullptr;
}

const char* http_request_get_error_description(http_request_t* r) {
    return r ? kErrors[r->error].description : nullptr;
}

// Null until the request is complete, unlike the URL, headers and body, which can be read while
// still partial.
const char* http_request_get_method(http_request_t* r) {
    if (!r || !r->complete) return nullptr;
    return http_method_name(r->method);
}

const char* http_request_get_url(http_request_t* r) { return r ? r->url.c_str() : nullptr; }

// Names match without regard to case, and the first of several equal headers wins.
const char* http_request_get_header(http_request_t* r, const char* name) {
    if (!r || !name) return nullptr;
    for (size_t i = 0; i + 1 < r->headers.size(); i += 2)
        if (strcasecmp(r->headers[i].c_str(), name) == 0) return r->headers[i + 1].c_str();
    return nullptr;
}

// The body may contain zero bytes, so callers need datalen to know its end. An empty body gives
// null and a length of 0.
const char* http_request_get_data(http_request_t* r, int* datalen) {
    if (!r || r->data.empty()) {
        if (datalen) *datalen = 0;
        return nullptr;
    }
    if (datalen) *datalen = int(r->data.size());
    return r->data.data();
}
