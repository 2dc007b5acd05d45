#include "airplay/lib/httpd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "airplay/lib/netutils.h"

namespace {
struct http_connection_t {
    bool connected = false;
    bool reset_pending = false;
    int socket_fd = -1;
    void* user_data = nullptr;
    // Dotted text of the sender's (remote) address: Server::disconnect names senders.
    char address[32] = {0};
    http_request_t* request = nullptr;
};
}  // namespace

struct httpd_s {
    logger_t* logger = nullptr;
    httpd_callbacks_t callbacks{};
    int max_connections = 0;
    int open_connections = 0;
    http_connection_t* connections = nullptr;

    // Guards running, joined and the connected/reset_pending/address of the table.
    std::mutex run_mutex;
    bool running = false;
    bool joined = true;
    std::thread thread;

    int server_fd4 = -1;
};

httpd_t* httpd_init(logger_t* logger, httpd_callbacks_t* callbacks, int max_connections) {
    assert(logger);
    assert(callbacks);
    assert(max_connections > 0);
    auto* httpd = new httpd_s;
    httpd->logger = logger;
    httpd->callbacks = *callbacks;
    httpd->max_connections = max_connections;
    httpd->connections = new http_connection_t[max_connections];
    return httpd;
}

void httpd_destroy(httpd_t* httpd) {
    if (!httpd) return;
    httpd_stop(httpd);
    delete[] httpd->connections;
    delete httpd;
}

int httpd_open_connections(httpd_t* httpd) {
    std::lock_guard<std::mutex> guard(httpd->run_mutex);
    return httpd->open_connections;
}

static void httpd_add_connection(httpd_t* httpd, int fd, unsigned char* local, int local_len,
                                 unsigned char* remote, int remote_len) {
    int i;
    {
        std::lock_guard<std::mutex> guard(httpd->run_mutex);
        for (i = 0; i < httpd->max_connections; i++)
            if (!httpd->connections[i].connected) break;
        if (i == httpd->max_connections) {
            logger_log(httpd->logger, LOGGER_INFO, "Max connections reached");
            shutdown(fd, SHUT_RDWR);
            close(fd);
            return;
        }
        http_connection_t& c = httpd->connections[i];
        memset(c.address, 0, sizeof(c.address));
        if (remote_len == 4)
            snprintf(c.address, sizeof(c.address), "%d.%d.%d.%d", remote[0], remote[1], remote[2],
                     remote[3]);
        httpd->open_connections++;
        c.socket_fd = fd;
        c.connected = true;
        c.reset_pending = false;
    }
    httpd->connections[i].user_data =
        httpd->callbacks.conn_init(httpd->callbacks.opaque, local, local_len, remote, remote_len);
}

// -1: the accept call failed (the thread ends); 0: dropped; 1: accepted.
static int httpd_accept_connection(httpd_t* httpd, int server_fd) {
    struct sockaddr_storage remote_saddr;
    socklen_t remote_saddrlen = sizeof(remote_saddr);
    int fd = accept4(server_fd, reinterpret_cast<sockaddr*>(&remote_saddr), &remote_saddrlen,
                     SOCK_CLOEXEC);
    if (fd == -1) {
        logger_log(httpd->logger, LOGGER_ERR, "error happened %s  %d", "httpd_accept_connection",
                   222);
        return -1;
    }
    struct sockaddr_storage local_saddr;
    socklen_t local_saddrlen = sizeof(local_saddr);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local_saddr), &local_saddrlen) == -1) {
        close(fd);
        logger_log(httpd->logger, LOGGER_ERR, "error happened %s  %d", "httpd_accept_connection",
                   231);
        return 0;
    }
    // select cannot watch descriptors beyond FD_SETSIZE; such a client is turned away.
    if (fd >= FD_SETSIZE) {
        close(fd);
        logger_log(httpd->logger, LOGGER_ERR, "error happened %s  %d", "httpd_accept_connection",
                   FD_SETSIZE);
        return 0;
    }
    logger_log(httpd->logger, LOGGER_INFO, "Accepted %s client on socket %d", "IPv4", fd);
    // A sender that stops reading must not stall the one server thread for good.
    struct timeval send_timeout = {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof(send_timeout));
    int local_len = 0, remote_len = 0;
    auto* local = const_cast<unsigned char*>(netutils_get_address(&local_saddr, &local_len));
    auto* remote = const_cast<unsigned char*>(netutils_get_address(&remote_saddr, &remote_len));
    httpd_add_connection(httpd, fd, local, local_len, remote, remote_len);
    return 1;
}

static void httpd_remove_connection(httpd_t* httpd, http_connection_t* c) {
    if (c->request) {
        http_request_destroy(c->request);
        c->request = nullptr;
    }
    httpd->callbacks.conn_destroy(c->user_data);
    shutdown(c->socket_fd, SHUT_WR);
    close(c->socket_fd);
    std::lock_guard<std::mutex> guard(httpd->run_mutex);
    c->user_data = nullptr;
    c->socket_fd = -1;
    c->connected = false;
    c->reset_pending = false;
    httpd->open_connections--;
}

static bool send_all(int fd, const char* data, int datalen) {
    int written = 0;
    while (written < datalen) {
        ssize_t ret = send(fd, data + written, size_t(datalen - written), MSG_NOSIGNAL);
        if (ret == -1 && errno == EINTR) continue;
        if (ret <= 0) return false;
        written += int(ret);
    }
    return true;
}

// Feeds received bytes; false when the connection was closed.
static bool httpd_feed(httpd_t* httpd, http_connection_t* c, const char* buffer, int length) {
    while (length > 0) {
        if (!c->request) c->request = http_request_init();
        int left = http_request_add_data(c->request, buffer, length);
        buffer += length - left;
        length = left;
        if (http_request_has_error(c->request)) {
            logger_log(httpd->logger, LOGGER_INFO, "Error in parsing: %s %d",
                       http_request_get_error_name(c->request), 300);
            httpd_remove_connection(httpd, c);
            return false;
        }
        if (!http_request_is_complete(c->request)) {
            logger_log(httpd->logger, LOGGER_DEBUG,
                       "Request not complete, waiting for more data...");
            return true;
        }
        http_response_t* response = nullptr;
        httpd->callbacks.conn_request(c->user_data, c->request, &response);
        http_request_destroy(c->request);
        c->request = nullptr;
        if (!response) {
            logger_log(httpd->logger, LOGGER_INFO, "Didn't get response");
            continue;
        }
        int datalen = 0;
        const char* data = http_response_get_data(response, &datalen);
        if (!send_all(c->socket_fd, data, datalen))
            logger_log(httpd->logger, LOGGER_INFO, "Error in sending data");
        bool disconnect = http_response_get_disconnect(response);
        http_response_destroy(response);
        if (disconnect) {
            logger_log(httpd->logger, LOGGER_INFO, "Disconnecting on software request");
            httpd_remove_connection(httpd, c);
            return false;
        }
    }
    return true;
}

static void httpd_thread(httpd_t* httpd) {
    char buffer[1025];
    while (true) {
        fd_set rfds;
        int nfds = 0;
        bool watch_listen = false;
        {
            std::lock_guard<std::mutex> guard(httpd->run_mutex);
            if (!httpd->running) break;
        }
        FD_ZERO(&rfds);
        if (httpd_open_connections(httpd) < httpd->max_connections) {
            FD_SET(httpd->server_fd4, &rfds);
            nfds = httpd->server_fd4 + 1;
            watch_listen = true;
        }
        for (int i = 0; i < httpd->max_connections; i++) {
            http_connection_t* c = &httpd->connections[i];
            bool connected, reset;
            {
                std::lock_guard<std::mutex> guard(httpd->run_mutex);
                connected = c->connected;
                reset = c->reset_pending;
            }
            if (!connected) continue;
            if (reset) {
                httpd_remove_connection(httpd, c);
                logger_log(httpd->logger, LOGGER_INFO, "reset connecttion.......\n");
                continue;
            }
            FD_SET(c->socket_fd, &rfds);
            if (nfds <= c->socket_fd) nfds = c->socket_fd + 1;
        }

        struct timeval tv;
        tv.tv_sec = 1;
        tv.tv_usec = 5000;
        int ret = select(nfds, &rfds, nullptr, nullptr, &tv);
        if (ret == 0) continue;
        if (ret == -1) {
            if (errno == EINTR) continue;
            logger_log(httpd->logger, LOGGER_INFO, "Error in select");
            break;
        }
        if (watch_listen && FD_ISSET(httpd->server_fd4, &rfds)) {
            int accepted = httpd_accept_connection(httpd, httpd->server_fd4);
            if (accepted < 0) break;
            if (accepted == 0) continue;
        }
        for (int i = 0; i < httpd->max_connections; i++) {
            http_connection_t* c = &httpd->connections[i];
            if (!c->connected || c->socket_fd < 0 || !FD_ISSET(c->socket_fd, &rfds)) continue;
            logger_log(httpd->logger, LOGGER_DEBUG, "Receiving on socket %d", c->socket_fd);
            ssize_t n = recv(c->socket_fd, buffer, sizeof(buffer) - 1, 0);
            if (n > 0) {
                buffer[n] = 0;
                logger_log(httpd->logger, LOGGER_INFO, "Receiving on socket %s", buffer);
                httpd_feed(httpd, c, buffer, int(n));
            } else {
                logger_log(httpd->logger, LOGGER_INFO, "(read %d) Connection closed for err %d",
                           int(n), errno);
                httpd_remove_connection(httpd, c);
            }
        }
    }

    for (int i = 0; i < httpd->max_connections; i++) {
        http_connection_t* c = &httpd->connections[i];
        if (!c->connected) continue;
        logger_log(httpd->logger, LOGGER_INFO, "Removing connection for socket %d", c->socket_fd);
        httpd_remove_connection(httpd, c);
    }
    if (httpd->server_fd4 != -1) {
        close(httpd->server_fd4);
        httpd->server_fd4 = -1;
    }
    logger_log(httpd->logger, LOGGER_ERR, "Exiting Raop HTTP thread,Mirror can't running!");
}

int httpd_start(httpd_t* httpd, unsigned short* port) {
    std::lock_guard<std::mutex> guard(httpd->run_mutex);
    if (httpd->running || !httpd->joined) return 0;

    httpd->server_fd4 = netutils_init_socket(port, 0, 0);
    if (httpd->server_fd4 == -1) {
        logger_log(httpd->logger, LOGGER_ERR, "Error initialising socket %d", errno);
        return -1;
    }
    if (listen(httpd->server_fd4, 5) == -1) {
        logger_log(httpd->logger, LOGGER_ERR, "Error listening to IPv4 socket");
        close(httpd->server_fd4);
        httpd->server_fd4 = -1;
        return -2;
    }
    logger_log(httpd->logger, LOGGER_INFO, "Initialized server socket(s)");
    httpd->running = true;
    httpd->joined = false;
    httpd->thread = std::thread(httpd_thread, httpd);
    return 1;
}

int httpd_is_running(httpd_t* httpd) {
    std::lock_guard<std::mutex> guard(httpd->run_mutex);
    return httpd->running || !httpd->joined;
}

void httpd_stop(httpd_t* httpd) {
    {
        std::lock_guard<std::mutex> guard(httpd->run_mutex);
        if (!httpd->running && httpd->joined) return;
        httpd->running = false;
    }
    if (httpd->thread.joinable()) httpd->thread.join();
    std::lock_guard<std::mutex> guard(httpd->run_mutex);
    httpd->joined = true;
}

void httpd_reset(httpd_t* httpd, const char* ip) {
    if (!httpd || !ip) return;
    logger_log(httpd->logger, LOGGER_INFO, "http_reset");
    std::lock_guard<std::mutex> guard(httpd->run_mutex);
    for (int i = 0; i < httpd->max_connections; i++) {
        http_connection_t& c = httpd->connections[i];
        if (c.connected && strcmp(c.address, ip) == 0) c.reset_pending = true;
    }
}
