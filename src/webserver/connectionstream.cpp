#include "webserver/connectionstream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace webserver {
namespace {
void addressText(const sockaddr_storage& addr, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        port = ntohs(in6->sin6_port);
    }
    ip = text;
}
}  // namespace

ConnectionStream::ConnectionStream(int fd, SSL* ssl, int readTimeoutMs, int writeTimeoutMs)
    : fd(fd),
      ssl(ssl),
      readTimeout(std::max(1, readTimeoutMs)),
      writeTimeout(std::max(1, writeTimeoutMs)) {
    readDeadline = Clock::now() + readTimeout;
}

bool ConnectionStream::waitFor(short events, Clock::time_point deadline) const {
    for (;;) {
        // Rounded up, so that poll never wakes before the deadline.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, int(std::min<long long>(left, 1 << 30)));
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

bool ConnectionStream::handshake() {
    if (!ssl) return true;
    const auto deadline = Clock::now() + readTimeout;
    for (;;) {
        const int r = SSL_accept(ssl);
        if (r == 1) return true;
        const int e = SSL_get_error(ssl, r);
        if (e == SSL_ERROR_WANT_READ) {
            if (!waitFor(POLLIN, deadline)) return false;
        } else if (e == SSL_ERROR_WANT_WRITE) {
            if (!waitFor(POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
}

// Reads what the peer has sent into the buffer; false on close, error or deadline.
bool ConnectionStream::fill(Clock::time_point deadline) {
    if (broken) return false;
    begin = end = 0;
    // A client that trickles bytes never leaves us waiting, so the deadline is also
    // checked before every read, not only while waiting.
    if (Clock::now() >= deadline) {
        expired = broken = true;
        return false;
    }
    for (;;) {
        if (ssl) {
            const int r = SSL_read(ssl, buffer, int(sizeof buffer));
            if (r > 0) {
                end = size_t(r);
                return true;
            }
            const int e = SSL_get_error(ssl, r);
            if (e == SSL_ERROR_WANT_READ) {
                if (!waitFor(POLLIN, deadline)) break;
            } else if (e == SSL_ERROR_WANT_WRITE) {
                if (!waitFor(POLLOUT, deadline)) break;
            } else {
                broken = true;
                return false;
            }
        } else {
            const ssize_t r = ::recv(fd, buffer, sizeof buffer, 0);
            if (r > 0) {
                end = size_t(r);
                return true;
            }
            if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                broken = true;
                return false;
            }
            if (errno != EINTR && !waitFor(POLLIN, deadline)) break;
        }
    }
    // Nothing came in time: the connection is done, whatever the clock's rounding says.
    expired = broken = true;
    return false;
}

bool ConnectionStream::waitForRequest() {
    if (begin < end) return true;
    return fill(Clock::now() + readTimeout);
}

void ConnectionStream::beginRequest(size_t requestLimit) {
    consumed = 0;
    limit = requestLimit;
    readDeadline = Clock::now() + readTimeout;
}

bool ConnectionStream::is_readable() const {
    if (begin < end || broken) return begin < end;
    if (ssl && SSL_pending(ssl) > 0) return true;
    return waitFor(POLLIN, readDeadline);
}

bool ConnectionStream::is_writable() const {
    if (broken || exceeded) return false;
    return waitFor(POLLOUT, Clock::now() + writeTimeout);
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
    if (exceeded || broken) return -1;
    if (begin == end && !fill(readDeadline)) return expired ? -1 : 0;
    size_t n = std::min(size, end - begin);
    if (consumed + n > limit) {
        exceeded = true;
        return -1;
    }
    std::memcpy(ptr, buffer + begin, n);
    begin += n;
    consumed += n;
    return ssize_t(n);
}

ssize_t ConnectionStream::sendSome(const char* ptr, size_t size, bool& wantRead) {
    wantRead = false;
    if (ssl) {
        const int r = SSL_write(ssl, ptr, int(std::min<size_t>(size, 1 << 30)));
        if (r > 0) return r;
        const int e = SSL_get_error(ssl, r);
        if (e == SSL_ERROR_WANT_READ) wantRead = true;
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return 0;
        return -1;
    }
    const ssize_t r = ::send(fd, ptr, size, MSG_NOSIGNAL);
    if (r >= 0) return r;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    return -1;
}

// Writes everything within writeTimeout or fails (the library treats a short write as a
// failure); a reader that takes a byte now and then cannot stretch one write forever.
ssize_t ConnectionStream::write(const char* ptr, size_t size) {
    if (exceeded || broken) return -1;
    size_t done = 0;
    auto deadline = Clock::now() + writeTimeout;
    while (done < size) {
        bool wantRead = false;
        const ssize_t r = sendSome(ptr + done, size - done, wantRead);
        if (r < 0) {
            broken = true;
            return -1;
        }
        if (r > 0) {
            done += size_t(r);
            continue;
        }
        if (!waitFor(wantRead ? POLLIN : POLLOUT, deadline)) {
            broken = true;
            return -1;
        }
    }
    return ssize_t(size);
}

void ConnectionStream::writeRaw(const char* data, size_t size) {
    const bool wasExceeded = exceeded;
    const bool wasBroken = broken;
    exceeded = false;
    broken = false;
    write(data, size);
    exceeded = wasExceeded;
    broken = broken || wasBroken;
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        addressText(addr, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        addressText(addr, ip, port);
}

}  // namespace webserver
