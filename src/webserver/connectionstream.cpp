#include "webserver/connectionstream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace webserver {
namespace {
// Writes up to this size are gathered; a larger one leaves at once, with them in front.
constexpr size_t kGatherLimit = 16384;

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
    // The peer may wait for what we wrote (a "100 Continue", the previous reply).
    if (!flush() || broken) return false;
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
    if (!flush()) return false;
    const auto deadline = Clock::now() + readTimeout;
    // Between requests the socket is almost always empty: wait first, then read once.
    if (!(ssl && SSL_pending(ssl) > 0) && !waitFor(POLLIN, deadline)) {
        expired = broken = true;
        return false;
    }
    return fill(deadline);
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

// Every write waits for the socket itself, within writeTimeout.
bool ConnectionStream::is_writable() const { return !broken && !exceeded; }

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

ssize_t ConnectionStream::sendSome(const char* ptr, size_t size, int flags, bool& wantRead) {
    wantRead = false;
    if (ssl) {
        const int r = SSL_write(ssl, ptr, int(std::min<size_t>(size, 1 << 30)));
        if (r > 0) return r;
        const int e = SSL_get_error(ssl, r);
        if (e == SSL_ERROR_WANT_READ) wantRead = true;
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return 0;
        return -1;
    }
    const ssize_t r = ::send(fd, ptr, size, MSG_NOSIGNAL | flags);
    if (r >= 0) return r;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    return -1;
}

// Sends everything within writeTimeout or fails; a reader that takes a byte now and
// then cannot stretch one write forever.
bool ConnectionStream::sendAll(const char* ptr, size_t size, int flags) {
    size_t done = 0;
    const auto deadline = Clock::now() + writeTimeout;
    while (done < size) {
        bool wantRead = false;
        const ssize_t r = sendSome(ptr + done, size - done, flags, wantRead);
        if (r < 0) return false;
        if (r > 0) {
            done += size_t(r);
            continue;
        }
        if (!waitFor(wantRead ? POLLIN : POLLOUT, deadline)) return false;
    }
    return true;
}

bool ConnectionStream::flush() {
    if (pending.empty()) return !broken;
    if (broken || !sendAll(pending.data(), pending.size(), 0)) broken = true;
    pending.clear();
    return !broken;
}

bool ConnectionStream::sendFromFile(int file, off_t offset, size_t length) {
    if (ssl || broken) return false;
    fileFd = file;
    fileOffset = offset;
    fileLeft = length;
    return true;
}

// What was gathered goes first (held back for the file's first bytes), then the file.
bool ConnectionStream::sendFileAll(size_t size) {
    if (!pending.empty()) {
        if (!sendAll(pending.data(), pending.size(), MSG_MORE)) return false;
        pending.clear();
    }
    size_t done = 0;
    const auto deadline = Clock::now() + writeTimeout;
    while (done < size) {
        const ssize_t r = ::sendfile(fd, fileFd, &fileOffset, size - done);
        if (r > 0) {
            done += size_t(r);
            continue;
        }
        if (r == 0) return false;  // the file is shorter than it was
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        if (errno != EINTR && !waitFor(POLLOUT, deadline)) return false;
    }
    return true;
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
    if (exceeded || broken) return -1;
    if (fileLeft > 0) {
        // The placeholder's bytes are the file's, sent by the kernel.
        const size_t n = std::min(size, fileLeft);
        const bool sent = sendFileAll(n);
        fileLeft -= n;
        if (!sent) {
            broken = true;
            fileLeft = 0;
        }
        if (fileLeft == 0) fileFd = -1;
        return sent ? ssize_t(n) : -1;
    }
    if (pending.size() + size <= kGatherLimit) {
        pending.append(ptr, size);
        return ssize_t(size);
    }
    bool ok;
    if (!ssl && !pending.empty()) {
        // One system call for what was gathered and the new data.
        iovec parts[2] = {{pending.data(), pending.size()}, {const_cast<char*>(ptr), size}};
        const size_t total = pending.size() + size;
        size_t done = 0;
        ok = true;
        const ssize_t r = ::writev(fd, parts, 2);
        if (r > 0)
            done = size_t(r);
        else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            ok = false;
        if (ok && done < total) {
            if (done < pending.size()) {
                ok = sendAll(pending.data() + done, pending.size() - done, 0) &&
                     sendAll(ptr, size, 0);
            } else {
                ok = sendAll(ptr + (done - pending.size()), total - done, 0);
            }
        }
    } else {
        ok = flush() && sendAll(ptr, size, 0);
    }
    pending.clear();
    if (!ok) {
        broken = true;
        return -1;
    }
    return ssize_t(size);
}

void ConnectionStream::writeRaw(const char* data, size_t size) {
    const bool wasExceeded = exceeded;
    const bool wasBroken = broken;
    exceeded = false;
    broken = false;
    fileLeft = 0;
    pending.clear();  // a reply the library began is replaced, not continued
    write(data, size);
    flush();
    exceeded = wasExceeded;
    broken = broken || wasBroken;
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    if (remotePort < 0) {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        remotePort = 0;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            addressText(addr, remoteIp, remotePort);
    }
    ip = remoteIp;
    port = remotePort;
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
    if (localPort < 0) {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        localPort = 0;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            addressText(addr, localIp, localPort);
    }
    ip = localIp;
    port = localPort;
}

}  // namespace webserver
