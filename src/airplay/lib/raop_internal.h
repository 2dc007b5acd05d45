#pragma once
// Shared between the raop object and its request handlers.
#include "airplay/lib/httpd.h"
#include "airplay/lib/logger.h"
#include "airplay/lib/raop.h"
#include "airplay/lib/raop_rtp.h"
#include "airplay/lib/rsakey.h"

struct raop_s {
    raop_callbacks_t callbacks;
    logger_t* logger;
    httpd_t* httpd;
    rsakey_t* rsakey;
    unsigned char hwaddr[6];
    int hwaddrlen;
};

struct raop_conn_s {
    raop_t* raop;
    raop_rtp_t* raop_rtp;
    unsigned char* local;
    int locallen;
    unsigned char* remote;
    int remotelen;
};
typedef struct raop_conn_s raop_conn_t;

// Answers one request (the body of the server's conn_request).
void raop_handle_request(raop_conn_t* conn, http_request_t* request, http_response_t** response);
// The kind of a mirroring sender from the keys present in its stream description.
int raop_sender_kind(bool window_stream, bool mac_stream, bool window8_version);
