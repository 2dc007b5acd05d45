/*
 * Serves socket clients from a fixed table of slots, all driven by one poll loop. A turn drops
 * connections that are marked for reset or late in taking a reply, polls the rest, then accepts,
 * receives or sends as each is ready. Received bytes pass through the request parser to the
 * owner's conn_request, and the response is copied into the connection's output and sent as the
 * peer takes it. Other threads start, stop, query or mark connections under run_mutex; while the
 * server thread runs, client sockets are closed and the owner is called from there.
 */
#include "airplay/lib/httpd.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "airplay/lib/netutils.h"

namespace {
using Clock = std::chrono::steady_clock;

// One sender host may hold this many of the table's slots, so that a single host
// cannot lock every other sender out.
constexpr int kMaxPerAddress = 8;
// A reply the peer has not taken in this time is given up and the connection reset:
// the one server thread never waits on a slow reader.
constexpr auto kReplyTimeout = std::chrono::milliseconds(3000);
// After running out of descriptors (or memory) accepting pauses this long; the
// clients already connected are served meanwhile.
constexpr auto kAcceptPause = std::chrono::milliseconds(250);
// The wait of one turn: the run flag is seen at least this often.
constexpr int kTurnMs = 1005;

// One slot of the table, reused by later clients. With output empty the connection is polled for
// reading, otherwise for writing. A partly received request stays in request between turns.
struct http_connection_t {
    bool connected = false;
    bool reset_pending = false;
    int socket_fd = -1;
    void* user_data = nullptr;
    // Dotted text of the sender's (remote) address: Server::disconnect names senders.
    char address[32] = {0};
    http_request_t* request = nullptr;
    // Reply bytes the peer has not taken yet; while any are left nothing more is read.
    std::string output;
    // Set when output goes from empty to filled and not moved by partial sends or further replies,
    // so a peer that takes a few bytes at a time still has 3 seconds for all of it.
    Clock::time_point output_deadline;
    // The owner asked for a disconnect while part of the reply was still unsent: close once output
    // is empty.
    bool close_after_output = false;
};
}  // namespace

struct httpd_s {
    logger_t* logger = nullptr;
    httpd_callbacks_t callbacks{};
    int max_connections = 0;
    // Equals the number of slots with connected set; both change together under run_mutex.
    int open_connections = 0;
    http_connection_t* connections = nullptr;

    // Guards running, joined and the connected/reset_pending/address of the table.
    std::mutex run_mutex;
    bool running = false;
    // True at first, as there is no thread to wait for. While httpd_stop waits, running and joined
    // are both false, which makes httpd_start refuse and httpd_is_running still answer 1.
    bool joined = true;
    std::thread thread;

    // Opened by httpd_start before the thread exists and closed by the thread on its way out. At
    // -1 the turn polls clients alone.
    int server_fd4 = -1;
    Clock::time_point accept_paused_until;  // server thread only
};

// The callbacks struct is copied, so the caller's may go away; the logger is kept by pointer and
// must outlive the server.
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
    // The thread has to be joined first: the table is then read without the lock and freed.
    httpd_stop(httpd);
    for (int i = 0; i < httpd->max_connections; i++) {
        http_connection_t& c = httpd->connections[i];
        if (!c.connected) continue;
        // Sockets adopted without a running thread (tests, fuzzing).
        if (c.request) http_request_destroy(c.request);
        httpd->callbacks.conn_destroy(c.user_data);
        close(c.socket_fd);
    }
    delete[] httpd->connections;
    delete httpd;
}

int httpd_open_connections(httpd_t* httpd) {
    std::lock_guard<std::mutex> guard(httpd->run_mutex);
    return httpd->open_connections;
}

// Takes over fd, which ends up either in a slot or closed here.
static void httpd_add_connection(httpd_t* httpd, int fd, unsigned char* local, int local_len,
                                 unsigned char* remote, int remote_len) {
    char address[32] = {0};
    // An address of another length leaves the text empty, and an empty text is not counted against
    // the per-host limit.
    if (remote_len == 4)
        snprintf(address, sizeof(address), "%d.%d.%d.%d", remote[0], remote[1], remote[2],
                 remote[3]);
    int i, free_slot = -1, same_address = 0;
    {
        std::lock_guard<std::mutex> guard(httpd->run_mutex);
        // The scan goes on after a free slot is found, because same_address needs the whole table:
        // with 8 connections counted for a host, its ninth is refused.
        for (i = 0; i < httpd->max_connections; i++) {
            const http_connection_t& c = httpd->connections[i];
            if (!c.connected) {
                if (free_slot < 0) free_slot = i;
            } else if (address[0] && strcmp(c.address, address) == 0) {
                same_address++;
            }
        }
        if (free_slot >= 0 && same_address >= kMaxPerAddress) {
            logger_log(httpd->logger, LOGGER_WARNING, "Too many connections from %s", address);
            free_slot = -2;
        }
        // A turn polls the listening socket only while a slot is free, so a full table is met here
        // through httpd_serve_socket. The value -2 marks the per-host refusal, which has been
        // logged already.
        if (free_slot == -1) logger_log(httpd->logger, LOGGER_INFO, "Max connections reached");
        if (free_slot < 0) {
            shutdown(fd, SHUT_RDWR);
            close(fd);
            return;
        }
        http_connection_t& c = httpd->connections[free_slot];
        memcpy(c.address, address, sizeof(c.address));
        httpd->open_connections++;
        c.socket_fd = fd;
        c.connected = true;
        c.reset_pending = false;
        c.output.clear();
        c.close_after_output = false;
    }
    // Called after the lock is released: run_mutex is not recursive, and an owner calling
    // httpd_open_connections or httpd_reset from here would otherwise block itself.
    httpd->connections[free_slot].user_data =
        httpd->callbacks.conn_init(httpd->callbacks.opaque, local, local_len, remote, remote_len);
}

// Adopts a connected socket: non-blocking, then a table slot (or closed).
static void httpd_adopt(httpd_t* httpd, int fd, const sockaddr_storage& remote_saddr) {
    struct sockaddr_storage local_saddr;
    socklen_t local_saddrlen = sizeof(local_saddr);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local_saddr), &local_saddrlen) == -1) {
        close(fd);
        logger_log(httpd->logger, LOGGER_ERR, "error happened %s  %d", "httpd_accept_connection",
                   231);
        return;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    logger_log(httpd->logger, LOGGER_INFO, "Accepted %s client on socket %d", "IPv4", fd);
    int local_len = 0, remote_len = 0;
    // Both pointers lead into the sockaddr structures on the stack, so conn_init has to copy
    // whatever it keeps. An address of no known family gives nullptr and length 0.
    auto* local = const_cast<unsigned char*>(netutils_get_address(&local_saddr, &local_len));
    auto* remote = const_cast<unsigned char*>(netutils_get_address(&remote_saddr, &remote_len));
    httpd_add_connection(httpd, fd, local, local_len, remote, remote_len);
}

int httpd_serve_socket(httpd_t* httpd, int fd) {
    struct sockaddr_storage remote_saddr;
    socklen_t len = sizeof(remote_saddr);
    memset(&remote_saddr, 0, sizeof(remote_saddr));
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&remote_saddr), &len) == -1) {
        // A socket pair has no peer name; it reads as an address of no family.
        remote_saddr.ss_family = AF_UNSPEC;
    }
    // Comparing counts works because no server thread is adding or removing connections in this
    // use.
    int before = httpd_open_connections(httpd);
    httpd_adopt(httpd, fd, remote_saddr);
    return httpd_open_connections(httpd) > before;
}

static void httpd_accept_connection(httpd_t* httpd, int server_fd) {
    struct sockaddr_storage remote_saddr;
    socklen_t remote_saddrlen = sizeof(remote_saddr);
    int fd = accept4(server_fd, reinterpret_cast<sockaddr*>(&remote_saddr), &remote_saddrlen,
                     SOCK_CLOEXEC);
    if (fd == -1) {
        // Saved at once, since logging may change errno before it is tested below.
        int err = errno;
        logger_log(httpd->logger, LOGGER_ERR, "error happened %s  %d (%s)",
                   "httpd_accept_connection", 222, strerror(err));
        // Every accept failure is passing: a peer that gave up (ECONNABORTED), or the
        // process out of descriptors or memory, which closing connections frees again.
        // Those last would make the listening socket ready at once, so pause it.
        if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM)
            httpd->accept_paused_until = Clock::now() + kAcceptPause;
        return;
    }
    httpd_adopt(httpd, fd, remote_saddr);
}

// Frees the slot last: the owner's conn_destroy and the close run without the lock, and the slot
// counts as taken until both are done. The caller must not hold run_mutex, which is locked here
// for the final step.
static void httpd_remove_connection(httpd_t* httpd, http_connection_t* c, bool abort = false) {
    if (c->request) {
        http_request_destroy(c->request);
        c->request = nullptr;
    }
    httpd->callbacks.conn_destroy(c->user_data);
    if (abort) {
        // Reset: the kernel drops what the peer never took.
        struct linger lin = {1, 0};
        setsockopt(c->socket_fd, SOL_SOCKET, SO_LINGER, &lin, sizeof(lin));
    } else {
        // Bytes the kernel has already accepted still go out, followed by the end of the stream.
        shutdown(c->socket_fd, SHUT_WR);
    }
    close(c->socket_fd);
    std::lock_guard<std::mutex> guard(httpd->run_mutex);
    c->user_data = nullptr;
    c->socket_fd = -1;
    c->connected = false;
    c->reset_pending = false;
    c->output.clear();
    // clear alone may keep the memory of a large reply allocated in an unused slot.
    c->output.shrink_to_fit();
    c->close_after_output = false;
    httpd->open_connections--;
}

// Sends what the peer will take now; false on a send error.
static bool httpd_flush_output(httpd_t* httpd, http_connection_t* c) {
    // If 5000 bytes wait and send takes 2000, the remaining 3000 are tried again until the socket
    // buffer is full. A true result therefore means the connection is still good, not that
    // everything went out; callers look at output for that.
    while (!c->output.empty()) {
        ssize_t ret =
            send(c->socket_fd, c->output.data(), c->output.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (ret == -1 && errno == EINTR) continue;
        if (ret == -1 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (ret <= 0) {
            logger_log(httpd->logger, LOGGER_INFO, "Error in sending data");
            return false;
        }
        c->output.erase(0, size_t(ret));
    }
    return true;
}

// Appending keeps replies in request order when one chunk held several requests. Sending is tried
// right away, so a reply that fits the socket buffer needs no later turn.
static bool httpd_queue_reply(httpd_t* httpd, http_connection_t* c, const char* data, int len) {
    if (c->output.empty()) c->output_deadline = Clock::now() + kReplyTimeout;
    c->output.append(data, size_t(len));
    return httpd_flush_output(httpd, c);
}

// Feeds received bytes; false when the connection was closed.
static bool httpd_feed(httpd_t* httpd, http_connection_t* c, const char* buffer, int length) {
    // One chunk may hold the end of one request and the start of the next. If 1024 bytes arrive
    // and the request completes after 300, left is 724, buffer moves on by 300 and the loop parses
    // the rest with a new request.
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
            // The unfinished request stays in c->request and takes up the next chunk where this
            // one ended.
            return true;
        }
        http_response_t* response = nullptr;
        httpd->callbacks.conn_request(c->user_data, c->request, &response);
        // The request is gone right after the callback, so the owner must copy what it wants to
        // keep.
        http_request_destroy(c->request);
        c->request = nullptr;
        if (!response) {
            logger_log(httpd->logger, LOGGER_INFO, "Didn't get response");
            // No reply is sent for this request; the connection stays open and the rest of the
            // chunk is parsed.
            continue;
        }
        int datalen = 0;
        const char* data = http_response_get_data(response, &datalen);
        // data belongs to the response, so the bytes are queued and the disconnect flag is read
        // before the response is destroyed.
        bool sent = httpd_queue_reply(httpd, c, data, datalen);
        bool disconnect = http_response_get_disconnect(response);
        http_response_destroy(response);
        if (!sent) {
            httpd_remove_connection(httpd, c);
            return false;
        }
        if (disconnect) {
            logger_log(httpd->logger, LOGGER_INFO, "Disconnecting on software request");
            // The reply goes out in full first; what the peer sent after it is dropped.
            if (!c->output.empty()) {
                c->close_after_output = true;
                return true;
            }
            httpd_remove_connection(httpd, c);
            return false;
        }
    }
    return true;
}

static void httpd_receive(httpd_t* httpd, http_connection_t* c, char* buffer, size_t size) {
    logger_log(httpd->logger, LOGGER_DEBUG, "Receiving on socket %d", c->socket_fd);
    // One byte is held back for the terminator that the log line below needs: a buffer of 1025
    // receives at most 1024.
    ssize_t n = recv(c->socket_fd, buffer, size - 1, 0);
    // Nothing to read just now is no failure; the next poll decides again.
    if (n == -1 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    // A result of 0 is the peer's orderly end of stream and is handled like a read error: the
    // connection goes.
    if (n > 0) {
        buffer[n] = 0;
        logger_log(httpd->logger, LOGGER_INFO, "Receiving on socket %s", buffer);
        httpd_feed(httpd, c, buffer, int(n));
    } else {
        logger_log(httpd->logger, LOGGER_INFO, "(read %d) Connection closed for err %d", int(n),
                   errno);
        httpd_remove_connection(httpd, c);
    }
}

// Runs one round of the loop: clean up, work out the wait, poll, then handle what is ready. It
// locks run_mutex for short moments itself, so the caller must not hold it. A result of 0 ends the
// server thread.
int httpd_turn(httpd_t* httpd, int timeout_ms) {
    std::vector<pollfd> fds;
    std::vector<int> slot;  // table index of fds[i], -1 for the listening socket
    const Clock::time_point now = Clock::now();
    // With the table full, a waiting client would make the listening socket ready in every poll
    // and the loop would spin. Left out, the client waits in the kernel's queue until a slot is
    // free.
    if (httpd->server_fd4 != -1 && httpd_open_connections(httpd) < httpd->max_connections &&
        now >= httpd->accept_paused_until) {
        fds.push_back({httpd->server_fd4, POLLIN, 0});
        slot.push_back(-1);
    }
    for (int i = 0; i < httpd->max_connections; i++) {
        http_connection_t* c = &httpd->connections[i];
        bool connected, reset;
        {
            // The flags are copied and the lock released before acting on them, because
            // httpd_remove_connection locks the same mutex.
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
        if (!c->output.empty() && now >= c->output_deadline) {
            logger_log(httpd->logger, LOGGER_WARNING,
                       "Reply not taken in time, resetting connection on socket %d", c->socket_fd);
            httpd_remove_connection(httpd, c, true);
            continue;
        }
        // Not asking for POLLIN while a reply is pending holds back a peer that sends requests but
        // does not take the replies.
        fds.push_back({c->socket_fd, short(c->output.empty() ? POLLIN : POLLOUT), 0});
        slot.push_back(i);
    }
    // Wake up for the next reply deadline or the end of an accept pause.
    for (int i = 0; i < httpd->max_connections; i++) {
        const http_connection_t& c = httpd->connections[i];
        if (!c.connected || c.output.empty()) continue;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.output_deadline - now);
        // The cast drops fractions, so one is added to avoid waking just before the deadline: with
        // 249.6 ms left the count is 249 and the wait 250 ms.
        if (left.count() + 1 < timeout_ms) timeout_ms = int(left.count()) + 1;
    }
    if (now < httpd->accept_paused_until) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(httpd->accept_paused_until - now);
        if (left.count() + 1 < timeout_ms) timeout_ms = int(left.count()) + 1;
    }
    // poll takes a negative timeout as a wait without end.
    if (timeout_ms < 0) timeout_ms = 0;

    int ret = poll(fds.data(), nfds_t(fds.size()), timeout_ms);
    if (ret == 0) return 1;
    if (ret == -1) {
        // An interrupted poll or a passing lack of memory just costs this turn; other errors end
        // the loop.
        if (errno == EINTR || errno == ENOMEM) return 1;
        logger_log(httpd->logger, LOGGER_INFO, "Error in select");
        return 0;
    }
    char buffer[1025];
    for (size_t k = 0; k < fds.size(); k++) {
        // revents can also carry POLLERR or POLLHUP, which were not asked for. They take the same
        // path, and recv or send then reports what happened.
        if (!fds[k].revents) continue;
        if (slot[k] < 0) {
            httpd_accept_connection(httpd, httpd->server_fd4);
            continue;
        }
        http_connection_t* c = &httpd->connections[slot[k]];
        // An earlier entry's handling may have changed the table, so the slot must still hold the
        // descriptor that was polled.
        if (!c->connected || c->socket_fd != fds[k].fd) continue;
        if (!c->output.empty()) {
            if (!httpd_flush_output(httpd, c)) {
                // After a failed send the unsent rest is useless, so the connection is reset
                // instead of being ended in order.
                httpd_remove_connection(httpd, c, true);
            } else if (c->output.empty() && c->close_after_output) {
                httpd_remove_connection(httpd, c);
            }
            continue;
        }
        httpd_receive(httpd, c, buffer, sizeof(buffer));
    }
    return 1;
}

static void httpd_thread(httpd_t* httpd) {
    while (true) {
        {
            std::lock_guard<std::mutex> guard(httpd->run_mutex);
            if (!httpd->running) break;
        }
        if (!httpd_turn(httpd, kTurnMs)) break;
    }

    // No turn runs any more, so the remaining clients are closed here, on the same thread that
    // called the owner for them before.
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

// The lock is held to the end, so the new thread waits at its first look at running until all
// fields are set. After a thread has ended by itself, httpd_stop must join it before another start
// is accepted.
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

// Repeated calls are harmless: the later ones find nothing to join. It must not be called from a
// callback, as those run on the very thread it waits for. The thread notices the cleared flag
// after its current turn, whose poll lasts at most 1005 ms.
void httpd_stop(httpd_t* httpd) {
    {
        std::lock_guard<std::mutex> guard(httpd->run_mutex);
        if (!httpd->running && httpd->joined) return;
        httpd->running = false;
    }
    // Joined without the lock, because the thread needs run_mutex to see the flag and to remove
    // its connections.
    if (httpd->thread.joinable()) httpd->thread.join();
    std::lock_guard<std::mutex> guard(httpd->run_mutex);
    httpd->joined = true;
}

// Marks the slots and leaves the closing to the server thread, which may be using the sockets
// right now. The poll is not woken, so an idle server can take up to 1005 ms to act. The address
// must match the stored dotted text exactly.
void httpd_reset(httpd_t* httpd, const char* ip) {
    if (!httpd || !ip) return;
    logger_log(httpd->logger, LOGGER_INFO, "http_reset");
    std::lock_guard<std::mutex> guard(httpd->run_mutex);
    for (int i = 0; i < httpd->max_connections; i++) {
        http_connection_t& c = httpd->connections[i];
        if (c.connected && strcmp(c.address, ip) == 0) c.reset_pending = true;
    }
}
