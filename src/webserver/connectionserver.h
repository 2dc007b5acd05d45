#pragma once
// The HTTP library's server with our own connection handling: every accepted socket
// runs through ConnectionStream (limits, deadlines, optional TLS) and the library's
// request parser and response writer; a socket beyond maxThreads, or beyond what one
// address may hold, gets the busy reply.
#include <httplib.h>
#include <openssl/ssl.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include "webserver/addressquota.h"

namespace webserver {

class ConnectionStream;
// The connection the calling thread is answering, or null outside one.
ConnectionStream* currentConnection();

struct ListenerLimits {
    int minThreads = 1;
    int maxThreads = 100;
    int cleanupIntervalMs = 1000;
    int readTimeoutMs = 10000;
    size_t maxRequestSize = 16000;
    size_t maxMultiPartSize = 1000000;
    size_t keepAliveRequests = 1000;
    int maxPerAddress = kDefaultConnectionsPerAddress;
};

class ConnectionServer : public httplib::Server {
public:
    // tls may be null (plain HTTP); the server takes a reference on it.
    ConnectionServer(const ListenerLimits& limits, SSL_CTX* tls);
    ~ConnectionServer() override;

    // Adopts a bound, listening socket; then listen_after_bind() serves it.
    void adopt(int listeningSocket) { svr_sock_ = listeningSocket; }
    // Stops accepting and cuts open connections so the pool ends quickly.
    void shutdownAll();
    // Serves one accepted connection until it ends; does not close the socket.
    void serve(int sock);

private:
    bool process_and_close_socket(int sock) override;

    const ListenerLimits limits;
    SSL_CTX* tls;
    AddressQuota quota;
    std::mutex openMutex;
    std::set<int> open;
    std::atomic<bool> stopping{false};
};

}  // namespace webserver
