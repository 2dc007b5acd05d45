/*
 * Builds the receiver object around a request server and ties each of the server's connections to
 * a small record. raop_init gives the server three hooks with the receiver as their opaque
 * pointer: conn_init makes the record, conn_request passes it to raop_handle_request, and
 * conn_destroy ends its audio session and frees it. raop_start stores the hardware address used
 * for signing and then starts the server. The connections share the receiver's callbacks, logger
 * and key.
 */
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "airplay/lib/netutils.h"
#include "airplay/lib/raop_internal.h"

static void log_address(logger_t* logger, const char* label, const unsigned char* a, int len) {
    if (len == 4) {
        logger_log(logger, LOGGER_INFO, "%s: %d.%d.%d.%d", label, a[0], a[1], a[2], a[3]);
    } else if (len == 16) {
        logger_log(logger, LOGGER_INFO,
                   "%s: %02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x",
                   label, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11],
                   a[12], a[13], a[14], a[15]);
    }
}

static unsigned char* copy_address(const unsigned char* a, int len) {
    // Sixteen zeroed bytes fit either address family; a null source or a length outside 1..16
    // copies nothing.
    auto* copy = static_cast<unsigned char*>(calloc(1, 16));
    if (copy && a && len > 0 && len <= 16) memcpy(copy, a, size_t(len));
    return copy;
}

static void* conn_init(void* opaque, unsigned char* local, int locallen, unsigned char* remote,
                       int remotelen) {
    auto* raop = static_cast<raop_t*>(opaque);
    auto* conn = static_cast<raop_conn_t*>(calloc(1, sizeof(raop_conn_t)));
    if (!conn) return nullptr;
    conn->raop = raop;
    conn->local = copy_address(local, locallen);
    conn->locallen = local ? locallen : 0;
    conn->remote = copy_address(remote, remotelen);
    // A null address gets length 0, so log_address prints nothing and raop_handle_request keeps
    // its default address text.
    conn->remotelen = remote ? remotelen : 0;
    log_address(raop->logger, "Local", conn->local, conn->locallen);
    log_address(raop->logger, "Remote", conn->remote, conn->remotelen);
    return conn;
}

static void conn_request(void* ptr, http_request_t* request, http_response_t** response) {
    auto* conn = static_cast<raop_conn_t*>(ptr);
    if (!conn) return;
    raop_handle_request(conn, request, response);
}

static void conn_destroy(void* ptr) {
    auto* conn = static_cast<raop_conn_t*>(ptr);
    if (!conn) return;
    // Joins the session's audio thread, which logs through the receiver's logger, so this must
    // happen while the receiver still exists.
    if (conn->raop_rtp) raop_rtp_destroy(conn->raop_rtp);
    free(conn->local);
    free(conn->remote);
    free(conn);
}

raop_t* raop_init(int max_clients, raop_callbacks_t* callbacks, const char* pemkey) {
    assert(callbacks);
    assert(max_clients > 0 && max_clients < 100);
    assert(pemkey);
    if (netutils_init() < 0) return nullptr;
    // The session code calls these three without a null check, so a table lacking one is refused;
    // the others may stay null.
    if (!callbacks->audio_init || !callbacks->audio_process || !callbacks->audio_destroy) {
        netutils_cleanup();
        return nullptr;
    }
    auto* raop = static_cast<raop_t*>(calloc(1, sizeof(raop_t)));
    if (!raop) {
        netutils_cleanup();
        return nullptr;
    }
    raop->logger = logger_init();
    httpd_callbacks_t httpd_cbs;
    memset(&httpd_cbs, 0, sizeof(httpd_cbs));
    httpd_cbs.opaque = raop;
    httpd_cbs.conn_init = &conn_init;
    httpd_cbs.conn_request = &conn_request;
    httpd_cbs.conn_destroy = &conn_destroy;
    raop->httpd = httpd_init(raop->logger, &httpd_cbs, max_clients);
    raop->rsakey = rsakey_init_pem(pemkey);
    if (!raop->httpd || !raop->rsakey) {
        httpd_destroy(raop->httpd);
        rsakey_destroy(raop->rsakey);
        logger_destroy(raop->logger);
        free(raop);
        netutils_cleanup();
        return nullptr;
    }
    // The table is copied, so the caller's struct may go away, but whatever cls points to must
    // outlive the receiver.
    raop->callbacks = *callbacks;
    return raop;
}

void raop_destroy(raop_t* raop) {
    if (!raop) return;
    // The server is stopped before the key its requests use is destroyed, and the logger outlives
    // the server that was given it.
    raop_stop(raop);
    httpd_destroy(raop->httpd);
    rsakey_destroy(raop->rsakey);
    logger_destroy(raop->logger);
    free(raop);
    netutils_cleanup();
}

void raop_set_log_level(raop_t* raop, int level) { logger_set_level(raop->logger, level); }

int raop_start(raop_t* raop, unsigned short* port, const char* hwaddr, int hwaddrlen) {
    assert(raop && port && hwaddr);
    if (hwaddrlen < 0 || hwaddrlen > 6) return -1;
    // Stored before the server starts, because requests read it when they sign a challenge.
    memcpy(raop->hwaddr, hwaddr, size_t(hwaddrlen));
    raop->hwaddrlen = hwaddrlen;
    return httpd_start(raop->httpd, port);
}

int raop_is_running(raop_t* raop) { return httpd_is_running(raop->httpd); }

void raop_stop(raop_t* raop) { httpd_stop(raop->httpd); }

void raop_reset(raop_t* raop, const char* ip) { httpd_reset(raop->httpd, ip); }
