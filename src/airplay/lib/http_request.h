#pragma once
// One RTSP (or HTTP/1.x) request assembled from the bytes of a connection as they
// arrive. The body is delimited by Content-Length.

typedef struct http_request_s http_request_t;

http_request_t* http_request_init(void);
// Feeds a chunk; returns how many bytes of it were NOT consumed: 0 normally, more when
// the request completed inside the chunk (the rest belongs to the next request) or a
// parse error stopped it.
int http_request_add_data(http_request_t* request, const char* data, int datalen);
int http_request_is_complete(http_request_t* request);
int http_request_has_error(http_request_t* request);
const char* http_request_get_error_name(http_request_t* request);
const char* http_request_get_error_description(http_request_t* request);
// The method name once the request is complete ("<unknown>" for an unnamed number).
const char* http_request_get_method(http_request_t* request);
const char* http_request_get_url(http_request_t* request);
// Case-insensitive; the first header of that name; nullptr if absent.
const char* http_request_get_header(http_request_t* request, const char* name);
// The body bytes (not terminated); nullptr and 0 when there is none.
const char* http_request_get_data(http_request_t* request, int* datalen);
void http_request_destroy(http_request_t* request);

// The method table of the parser, numbers 0 to 36.
const char* http_method_name(int method);
