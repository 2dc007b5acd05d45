/*
 * Turns a host and port into a listening TCP socket by trying the resolved addresses in turn until
 * one both binds and listens. A bound socket can then be asked for its actual port.
 */
#include "webserver/listenersocket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace webserver {

int openListeningSocket(const QString& host, int port, QString& error) {
    addrinfo hints{};
    hints.ai_family = host.isEmpty() ? AF_INET : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const QByteArray node = host.toUtf8();
    const QByteArray service = QByteArray::number(port);
    const int r = ::getaddrinfo(host.isEmpty() ? nullptr : node.constData(), service.constData(),
                                &hints, &found);
    if (r != 0) {
        error = QString::fromUtf8(gai_strerror(r));
        return -1;
    }
    // An earlier address may leave its text in error although a later one succeeds, so callers
    // must judge by the return value.
    int sock = -1;
    for (addrinfo* a = found; a; a = a->ai_next) {
        sock = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (sock < 0) {
            error = QString::fromUtf8(std::strerror(errno));
            continue;
        }
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(sock, a->ai_addr, a->ai_addrlen) == 0 && ::listen(sock, SOMAXCONN) == 0) break;
        // errno is read before close, which could overwrite it.
        error = QString::fromUtf8(std::strerror(errno));
        ::close(sock);
        // Without this reset, failure on the last address would return a closed descriptor.
        sock = -1;
    }
    ::freeaddrinfo(found);
    return sock;
}

// After a bind to port 0 the kernel has chosen the port, so it is read back from the socket; 0
// means failure or another address family.
int boundPort(int socket) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
    return 0;
}

}  // namespace webserver
