/*
 * Opens bound sockets and converts socket addresses to raw bytes in network order. IPv4 addresses
 * come out as 4 bytes even when wrapped in IPv6, so callers can tell the kind by the length alone.
 * Text addresses are parsed through the same conversion.
 */
#include "airplay/lib/netutils.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

int netutils_init(void) { return 0; }

void netutils_cleanup(void) {}

// *port is read and written: 0 lets the system choose, and the port really bound is stored on
// success. On failure the result is -1 and *port keeps its value. The caller owns the returned
// descriptor, and a TCP one still needs listen.
int netutils_init_socket(unsigned short* port, int use_ipv6, int use_udp) {
    int family = use_ipv6 ? AF_INET6 : AF_INET;
    int type = use_udp ? SOCK_DGRAM : SOCK_STREAM;
    int proto = use_udp ? IPPROTO_UDP : IPPROTO_TCP;
    int server_fd = socket(family, type | SOCK_CLOEXEC, proto);
    if (server_fd == -1) return -1;

    int reuse = 1;
    // A restarted receiver must get its fixed port back while old connections linger.
    if (!use_udp) setsockopt(server_fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));

    struct sockaddr_storage saddr;
    socklen_t socklen;
    memset(&saddr, 0, sizeof(saddr));
    if (use_ipv6) {
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(&saddr);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_addr = in6addr_any;
        sin6->sin6_port = htons(*port);
        // Keeps the IPv6 socket off IPv4 traffic, so that an IPv4 socket can use the same port
        // beside it.
        int v6only = 1;
        setsockopt(server_fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof(v6only));
        socklen = sizeof(sockaddr_in6);
    } else {
        auto* sin = reinterpret_cast<sockaddr_in*>(&saddr);
        sin->sin_family = AF_INET;
        sin->sin_addr.s_addr = htonl(INADDR_ANY);
        sin->sin_port = htons(*port);
        socklen = sizeof(sockaddr_in);
    }
    if (bind(server_fd, reinterpret_cast<sockaddr*>(&saddr), socklen) != 0 ||
        getsockname(server_fd, reinterpret_cast<sockaddr*>(&saddr), &socklen) != 0) {
        // close may overwrite errno, and callers such as httpd_start log it.
        int saved = errno;
        close(server_fd);
        errno = saved;
        return -1;
    }
    if (use_ipv6)
        *port = ntohs(reinterpret_cast<sockaddr_in6*>(&saddr)->sin6_port);
    else
        *port = ntohs(reinterpret_cast<sockaddr_in*>(&saddr)->sin_port);
    return server_fd;
}

// The result points into the caller's structure and is valid as long as that is; nothing is
// allocated.
const unsigned char* netutils_get_address(const void* sockaddr, int* length) {
    static const unsigned char ipv4_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    const auto* sa = static_cast<const struct sockaddr*>(sockaddr);
    if (sa->sa_family == AF_INET) {
        const auto* sin = static_cast<const sockaddr_in*>(sockaddr);
        *length = 4;
        return reinterpret_cast<const unsigned char*>(&sin->sin_addr.s_addr);
    }
    if (sa->sa_family == AF_INET6) {
        const auto* sin6 = static_cast<const sockaddr_in6*>(sockaddr);
        const unsigned char* bytes = sin6->sin6_addr.s6_addr;
        // An IPv4-mapped address, ::ffff:a.b.c.d, has ten zero bytes and two of 0xff, so the four
        // IPv4 bytes start at offset 12.
        if (memcmp(bytes, ipv4_prefix, 12) == 0) {
            *length = 4;
            return bytes + 12;
        }
        *length = 16;
        return bytes;
    }
    *length = 0;
    return nullptr;
}

// Returns the number of bytes stored, or -1 for text that is no address of this family or does not
// fit dstlen. With AF_INET6 a mapped address gives 4, not 16.
int netutils_parse_address(int family, const char* src, void* dst, int dstlen) {
    if (family != AF_INET && family != AF_INET6) return -1;
    if (!src || !dst) return -1;
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = family;
    // Accepts numeric addresses only, so a host name fails at once instead of starting a lookup.
    hints.ai_flags = AI_NUMERICHOST;
    struct addrinfo* result = nullptr;
    if (getaddrinfo(src, nullptr, &hints, &result) != 0) return -1;
    int ret = -1;
    for (struct addrinfo* ptr = result; ptr; ptr = ptr->ai_next) {
        if (ptr->ai_family != family) continue;
        int length = 0;
        const unsigned char* addr = netutils_get_address(ptr->ai_addr, &length);
        if (addr && length > 0 && length <= dstlen) {
            // Copied before freeaddrinfo, since addr points into the result list.
            memcpy(dst, addr, size_t(length));
            ret = length;
            break;
        }
    }
    freeaddrinfo(result);
    return ret;
}
