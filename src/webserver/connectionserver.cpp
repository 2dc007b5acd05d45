#include "webserver/connectionserver.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include "webserver/connectionpool.h"
#include "webserver/connectionstream.h"

namespace webserver {
namespace {
thread_local ConnectionStream* currentStream = nullptr;

constexpr char kBusyReply[] =
    "HTTP/1.1 503 too many connections\r\nConnection: close\r\nContent-Length: 20\r\n\r\n"
    "Too many connections";
constexpr char kTooLargeReply[] =
    "HTTP/1.1 413 entity too large\r\nConnection: close\r\nContent-Length: 20\r\n\r\n"
    "413 Entity too large";

// Answers a connection the pool has no thread for, without waiting on the peer: the
// reply fits the socket buffer; what the peer already sent is read away so that the
// close is an orderly one and the reply arrives.
void rejectBusy(int sock) {
    ::send(sock, kBusyReply, sizeof kBusyReply - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(sock, SHUT_WR);
    char sink[4096];
    for (int i = 0; i < 16; ++i)
        if (::recv(sock, sink, sizeof sink, MSG_DONTWAIT) <= 0) break;
}
}  // namespace

ConnectionStream* currentConnection() { return currentStream; }

ConnectionServer::ConnectionServer(const ListenerLimits& limits, SSL_CTX* tls)
    : limits(limits), tls(tls), quota(limits.maxPerAddress) {
    if (tls) SSL_CTX_up_ref(tls);
    new_task_queue = [this] {
        return new ConnectionPool(this->limits.minThreads, this->limits.maxThreads,
                                  this->limits.cleanupIntervalMs);
    };
    const time_t seconds = std::max<time_t>(1, limits.readTimeoutMs / 1000);
    set_keep_alive_timeout(seconds);
    set_keep_alive_max_count(limits.keepAliveRequests);
    set_payload_max_length(std::max(limits.maxRequestSize, limits.maxMultiPartSize));
    // A multipart body may be larger than the rest of a request.
    set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        if (currentStream && req.get_header_value("Content-Type").rfind("multipart/", 0) == 0)
            currentStream->allowMore(this->limits.maxMultiPartSize);
        return HandlerResponse::Unhandled;
    });
    set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.status == 413 && res.body.empty())
            res.set_content("413 Entity too large", "text/plain");
    });
}

ConnectionServer::~ConnectionServer() {
    if (tls) SSL_CTX_free(tls);
}

void ConnectionServer::shutdownAll() {
    stopping = true;
    stop();
    std::lock_guard lock(openMutex);
    for (int sock : open)
        ::shutdown(sock, SHUT_RDWR);
}

bool ConnectionServer::process_and_close_socket(int sock) {
    const bool busy = ConnectionPool::overflowing() || stopping;
    const std::string peer = busy ? std::string() : peerAddressText(sock);
    const auto admission = busy ? AddressQuota::Admission::Refused : quota.enter(peer);
    if (admission != AddressQuota::Admission::Admitted) {
        // Answered at once, so a refused connection holds its thread only for the reply.
        if (admission == AddressQuota::Admission::RefusedFirst)
            spdlog::warn("web server: {} holds {} connections; more from it are refused", peer,
                         limits.maxPerAddress);
        rejectBusy(sock);
    } else {
        {
            std::lock_guard lock(openMutex);
            open.insert(sock);
        }
        try {
            serve(sock);
        } catch (...) {
            // Nothing may leave a connection thread; the connection just ends.
        }
        {
            std::lock_guard lock(openMutex);
            open.erase(sock);
        }
        quota.leave(peer);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return true;
}

void ConnectionServer::serve(int sock) {
    ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
    ::fcntl(sock, F_SETFD, FD_CLOEXEC);
    // A reply may leave in several writes; without this its last segment waits for the
    // peer's delayed acknowledgement (40 ms per request on a keep-alive connection).
    const int on = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    SSL* ssl = nullptr;
    if (tls) {
        ssl = SSL_new(tls);
        if (!ssl) return;
        SSL_set_fd(ssl, sock);
    }
    ConnectionStream stream(sock, ssl, limits.readTimeoutMs, limits.readTimeoutMs);
    currentStream = &stream;
    if (stream.handshake()) {
        for (size_t left = limits.keepAliveRequests; left > 0 && !stopping; --left) {
            if (!stream.waitForRequest()) break;
            stream.beginRequest(limits.maxRequestSize);
            bool closed = false;
            const bool ok = process_request(stream, left == 1, closed, nullptr);
            if (stream.overLimit()) {
                stream.writeRaw(kTooLargeReply, sizeof kTooLargeReply - 1);
                break;
            }
            if (!ok || closed || stream.timedOut()) break;
        }
        stream.flush();
    }
    currentStream = nullptr;
    if (ssl) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
}

}  // namespace webserver
