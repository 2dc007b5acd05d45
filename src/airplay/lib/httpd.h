#pragma once
// A TCP server for RTSP connections: one thread multiplexes the listening socket and
// every client with poll, assembles requests and sends the owner's replies without
// ever waiting on one peer.
#include "airplay/lib/http_request.h"
#include "airplay/lib/http_response.h"
#include "airplay/lib/logger.h"

typedef struct httpd_s httpd_t;

struct httpd_callbacks_s {
    void* opaque;
    // Called on the server thread only.
    void* (*conn_init)(void* opaque, unsigned char* local, int locallen, unsigned char* remote,
                       int remotelen);
    void (*conn_request)(void* ptr, http_request_t* request, http_response_t** response);
    void (*conn_destroy)(void* ptr);
};
typedef struct httpd_callbacks_s httpd_callbacks_t;

httpd_t* httpd_init(logger_t* logger, httpd_callbacks_t* callbacks, int max_connections);
// 1 started, 0 already running, -1 no socket, -2 listen failed. *port gets the bound port.
int httpd_start(httpd_t* httpd, unsigned short* port);
int httpd_is_running(httpd_t* httpd);
void httpd_stop(httpd_t* httpd);
// Closes, at the server thread's next turn, every connection from this sender address.
void httpd_reset(httpd_t* httpd, const char* ip);
void httpd_destroy(httpd_t* httpd);
// Number of connections in use (for tests and diagnostics).
int httpd_open_connections(httpd_t* httpd);

// For tests and fuzzing, without the server thread: adopt a connected stream socket as
// a client (1, or 0 when refused and closed), and run one turn of the server loop,
// waiting at most timeout_ms (0 when the loop would end).
int httpd_serve_socket(httpd_t* httpd, int fd);
int httpd_turn(httpd_t* httpd, int timeout_ms);
