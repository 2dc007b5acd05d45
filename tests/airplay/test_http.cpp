// Request assembly and reply serialisation of the RTSP server.
#include <gtest/gtest.h>

#include <string>

#include "airplay/lib/http_request.h"
#include "airplay/lib/http_response.h"

namespace {
// Feeds request text to the incremental RTSP parser and compares serialised replies byte for byte,
// all through the C API. Request owns one parser for a scope, and its add returns how many bytes
// the parser did not take: 0 when all were used, more after an error or when another request
// follows. The getters are read once the request is complete. A response goes through init,
// headers, finish and get_data in that order, and must be destroyed by the caller.
struct Request {
    http_request_t* r = http_request_init();
    ~Request() { http_request_destroy(r); }
    int add(const std::string& s) { return http_request_add_data(r, s.data(), int(s.size())); }
};
}  // namespace

TEST(HttpRequest, MethodTableInOrder) {
    const char* expected[] = {"DELETE",   "GET",      "HEAD",          "POST",          "PUT",
                              "CONNECT",  "OPTIONS",  "TRACE",         "COPY",          "LOCK",
                              "MKCOL",    "MOVE",     "PROPFIND",      "PROPPATCH",     "SEARCH",
                              "UNLOCK",   "REPORT",   "MKACTIVITY",    "CHECKOUT",      "MERGE",
                              "M-SEARCH", "NOTIFY",   "SUBSCRIBE",     "UNSUBSCRIBE",   "PATCH",
                              "PURGE",    "DESCRIBE", "ANNOUNCE",      "SETUP",         "PLAY",
                              "PAUSE",    "TEARDOWN", "GET_PARAMETER", "SET_PARAMETER", "REDIRECT",
                              "RECORD",   "FLUSH"};
    for (int i = 0; i < 37; i++)
        EXPECT_STREQ(http_method_name(i), expected[i]) << i;
    // The table has 37 names at indices 0 to 36, so 37 and -1 are the first values outside each
    // end. Both must give the placeholder rather than read past the table.
    EXPECT_STREQ(http_method_name(37), "<unknown>");
    EXPECT_STREQ(http_method_name(-1), "<unknown>");
    for (const char* m : expected) {
        // A fresh parser for each name, so that a request completed earlier in the loop cannot
        // influence the next one.
        Request req;
        EXPECT_EQ(req.add(std::string(m) + " * RTSP/1.0\r\nCSeq: 1\r\n\r\n"), 0) << m;
        ASSERT_TRUE(http_request_is_complete(req.r)) << m;
        EXPECT_STREQ(http_request_get_method(req.r), m);
    }
}

TEST(HttpRequest, RtspRequestWithBodyAndCaseInsensitiveHeaders) {
    Request req;
    EXPECT_EQ(req.add("POST /auth-setup RTSP/1.0\r\nCSeq: 7\r\nContent-Length: 5\r\n"
                      "X-Apple: a\r\nx-apple: b\r\n\r\nhello"),
              0);
    ASSERT_TRUE(http_request_is_complete(req.r));
    EXPECT_STREQ(http_request_get_url(req.r), "/auth-setup");
    EXPECT_STREQ(http_request_get_header(req.r, "cseq"), "7");
    EXPECT_STREQ(http_request_get_header(req.r, "X-APPLE"), "a");  // first match wins
    EXPECT_EQ(http_request_get_header(req.r, "Missing"), nullptr);
    // The body comes with an explicit length. Asserting it first keeps the string below from being
    // built from a null or shorter buffer.
    int len = 0;
    const char* body = http_request_get_data(req.r, &len);
    ASSERT_EQ(len, 5);
    EXPECT_EQ(std::string(body, 5), "hello");
}

TEST(HttpRequest, AssembledFromSingleBytes) {
    std::string text = "SETUP rtsp://x/1 RTSP/1.0\r\nCSeq: 3\r\nContent-Length: 3\r\n\r\nabc";
    Request req;
    for (size_t i = 0; i < text.size(); i++) {
        // Checked before every byte, so completion may come only with the final "c". The blank
        // line alone must not complete the request while Content-Length: 3 is still owed.
        EXPECT_FALSE(http_request_is_complete(req.r)) << i;
        EXPECT_EQ(req.add(text.substr(i, 1)), 0);
        EXPECT_FALSE(http_request_has_error(req.r));
    }
    EXPECT_TRUE(http_request_is_complete(req.r));
    EXPECT_STREQ(http_request_get_method(req.r), "SETUP");
    // The temporary parser lives until the end of this statement, long enough for the getter to
    // run on it.
    EXPECT_EQ(http_request_get_method(Request().r), nullptr);  // not complete yet
}

TEST(HttpRequest, LeavesTheNextRequestUnconsumed) {
    Request req;
    std::string second = "OPTIONS * RTSP/1.0\r\n\r\n";
    // The parser stops at the end of the first request and reports the 22 bytes of the second as
    // not consumed.
    EXPECT_EQ(req.add("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n" + second), int(second.size()));
    EXPECT_TRUE(http_request_is_complete(req.r));
    // Starts at -1 so that the 0 expected below must have been written by the getter.
    int len = -1;
    EXPECT_EQ(http_request_get_data(req.r, &len), nullptr);
    EXPECT_EQ(len, 0);
}

TEST(HttpRequest, Errors) {
    // Most texts stop before the blank line that ends the headers, so the error has to be raised
    // at the offending line and not at the end of the request. The long URL never ends its line at
    // all and must still be refused.
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {"FOO * RTSP/1.0\r\n", "HPE_INVALID_METHOD"},
        {"options * RTSP/1.0\r\n", "HPE_INVALID_METHOD"},
        {"\x01\x02garbage", "HPE_INVALID_METHOD"},
        {"GET  RTSP/1.0\r\n", "HPE_INVALID_URL"},
        {"GET / RTSP/2.0\r\n", "HPE_INVALID_VERSION"},
        {"GET / FOO\r\n", "HPE_INVALID_VERSION"},
        {"GET / RTSP/1.0\rX", "HPE_LF_EXPECTED"},
        {"GET / RTSP/1.0\r\nBad Header: 1\r\n", "HPE_INVALID_HEADER_TOKEN"},
        {"GET / RTSP/1.0\r\nContent-Length: 1x\r\n", "HPE_INVALID_CONTENT_LENGTH"},
        {"GET / RTSP/1.0\r\nContent-Length: 1\r\nContent-Length: 2\r\n",
         "HPE_INVALID_CONTENT_LENGTH"},
        {"GET / RTSP/1.0\r\nContent-Length: 999999999999\r\n\r\n", "HPE_BODY_TOO_LARGE"},
        {"GET /" + std::string(100000, 'a'), "HPE_HEADER_OVERFLOW"},
    };
    for (const Case& c : cases) {
        Request req;
        // The name is cut to 40 characters because one case is about 100000 bytes long.
        EXPECT_GT(req.add(c.text), 0) << c.text.substr(0, 40);
        EXPECT_TRUE(http_request_has_error(req.r)) << c.text.substr(0, 40);
        EXPECT_STREQ(http_request_get_error_name(req.r), c.error) << c.text.substr(0, 40);
        EXPECT_NE(std::string(http_request_get_error_description(req.r)), "");
        EXPECT_FALSE(http_request_is_complete(req.r));
    }
}

TEST(HttpRequest, HttpProtocolAndBareLineFeeds) {
    Request req;
    EXPECT_EQ(req.add("GET /info HTTP/1.1\nHost: a\n\n"), 0);
    EXPECT_TRUE(http_request_is_complete(req.r));
    EXPECT_STREQ(http_request_get_header(req.r, "host"), "a");
}

TEST(HttpResponse, SerialisesInOrder) {
    http_response_t* r = http_response_init("RTSP/1.0", 200, "OK");
    http_response_add_header(r, "CSeq", "2");
    http_response_add_header(r, "B", "1");
    http_response_add_header(r, "A", "2");
    // Writes Content-Length after the headers added so far, then the blank line and the body, so
    // headers have to be added before it.
    http_response_finish(r, "abc", 3);
    int len = 0;
    const char* data = http_response_get_data(r, &len);
    EXPECT_EQ(std::string(data, size_t(len)),
              "RTSP/1.0 200 OK\r\nCSeq: 2\r\nB: 1\r\nA: 2\r\nContent-Length: 3\r\n\r\nabc");
    EXPECT_FALSE(http_response_get_disconnect(r));
    http_response_set_disconnect(r, 1);
    EXPECT_TRUE(http_response_get_disconnect(r));
    http_response_destroy(r);

    r = http_response_init("RTSP/1.0", 404, "Not Found");
    // With a null body of length 0 no Content-Length line is written, and the reply ends right
    // after the blank line.
    http_response_finish(r, nullptr, 0);
    data = http_response_get_data(r, &len);
    EXPECT_EQ(std::string(data, size_t(len)), "RTSP/1.0 404 Not Found\r\n\r\n");
    http_response_destroy(r);
}

TEST(HttpResponse, GrowsPastInitialCapacity) {
    http_response_t* r = http_response_init("RTSP/1.0", 200, "OK");
    // The same 5000 bytes serve as header value and as body, so the buffer must take two large
    // appends and keep what was already written.
    std::string big(5000, 'x');
    http_response_add_header(r, "Big", big.c_str());
    http_response_finish(r, big.data(), int(big.size()));
    int len = 0;
    const char* data = http_response_get_data(r, &len);
    std::string text(data, size_t(len));
    EXPECT_EQ(text.substr(text.size() - 5000), big);
    EXPECT_NE(text.find("Content-Length: 5000\r\n\r\n"), std::string::npos);
    http_response_destroy(r);
}
