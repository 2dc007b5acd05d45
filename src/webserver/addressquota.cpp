/*
 * Counts open connections per client address under one mutex, and turns a socket's peer into the
 * text used as the key. An admitted enter must be paired with one leave once the connection ends;
 * a refused enter takes no slot, so it must not be followed by leave.
 */
#include "webserver/addressquota.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace webserver {

AddressQuota::Admission AddressQuota::enter(const std::string& address) {
    std::lock_guard lock(mutex);
    Entry& entry = entries[address];
    if (entry.open < perAddress) {
        ++entry.open;
        entry.refusing = false;
        return Admission::Admitted;
    }
    // With perAddress 2 and two open, the third enter returns RefusedFirst and the fourth Refused.
    // After one leave, the next enter is admitted and clears the flag, so a later refusal is
    // RefusedFirst again.
    const bool first = !entry.refusing;
    entry.refusing = true;
    return first ? Admission::RefusedFirst : Admission::Refused;
}

void AddressQuota::leave(const std::string& address) {
    std::lock_guard lock(mutex);
    auto it = entries.find(address);
    if (it == entries.end()) return;
    if (--it->second.open <= 0) entries.erase(it);
}

std::string peerAddressText(int sock) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (peer.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    } else if (peer.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&peer);
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr))
            ::inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text);
        else
            ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    }
    return text;
}

}  // namespace webserver
