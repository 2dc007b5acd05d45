#pragma once
// How many connections one client address may hold at once, so that one host (a
// slow-header flood, say) cannot take every connection thread and lock out the rest.
// Connection threads and the accepting thread; thread-safe.
#include <mutex>
#include <string>
#include <unordered_map>

namespace webserver {

// Connections one address may hold by default ("maxConnectionsPerAddress").
inline constexpr int kDefaultConnectionsPerAddress = 16;

class AddressQuota {
public:
    enum class Admission { Admitted, Refused, RefusedFirst };

    explicit AddressQuota(int perAddress) : perAddress(perAddress < 1 ? 1 : perAddress) {}

    // Counts a connection of `address` when it has room; RefusedFirst for the first
    // refusal since the address last had room, so that a flood is logged once.
    Admission enter(const std::string& address);
    void leave(const std::string& address);

private:
    struct Entry {
        int open = 0;
        bool refusing = false;
    };
    const int perAddress;
    std::mutex mutex;
    std::unordered_map<std::string, Entry> entries;  // only addresses with open connections
};

// The peer address of a connected socket as text (IPv4-mapped addresses as IPv4);
// empty when it cannot be asked.
std::string peerAddressText(int sock);

}  // namespace webserver
