#pragma once
// One accepted connection as the HTTP library reads and writes it: a non-blocking
// socket (optionally wrapped in TLS) with a read buffer, a byte limit per request and
// deadlines, so a silent, slow or oversized client cannot hold a connection thread.
#include <httplib.h>
#include <openssl/ssl.h>

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace webserver {

class ConnectionStream : public httplib::Stream {
public:
    using Clock = std::chrono::steady_clock;

    // Takes the socket (not its ownership) and, when ssl is given, the TLS session.
    ConnectionStream(int fd, SSL* ssl, int readTimeoutMs, int writeTimeoutMs);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    int socket() const override { return fd; }

    // TLS handshake within the read deadline; true without TLS.
    bool handshake();
    // Waits up to readTimeout for the first byte of the next request.
    bool waitForRequest();
    // Starts a request: at most `limit` bytes may be read, all within readTimeout.
    void beginRequest(size_t limit);
    // Lets the current request read `extra` more bytes (a multipart body).
    void allowMore(size_t extra) { limit = consumed + extra; }
    bool overLimit() const { return exceeded; }
    bool timedOut() const { return expired; }
    // Writes a complete reply outside the library (413, 503); best effort.
    void writeRaw(const char* data, size_t size);
    // Small writes (status line, headers, a small body) are gathered and leave together,
    // at the latest here; false when the connection failed.
    bool flush();
    // Without TLS the kernel can copy a file to the socket itself: the next `length`
    // bytes written are then taken from fd at offset instead of from the given memory
    // (same bytes on the wire). False with TLS; nothing is armed then.
    bool sendFromFile(int fd, off_t offset, size_t length);

private:
    bool fill(Clock::time_point deadline);
    bool waitFor(short events, Clock::time_point deadline) const;
    ssize_t sendSome(const char* ptr, size_t size, int flags, bool& wantRead);
    bool sendAll(const char* ptr, size_t size, int flags);
    bool sendFileAll(size_t size);

    int fd;
    SSL* ssl;
    std::chrono::milliseconds readTimeout;
    std::chrono::milliseconds writeTimeout;
    Clock::time_point readDeadline;
    char buffer[16384];
    size_t begin = 0;
    size_t end = 0;
    size_t consumed = 0;
    size_t limit = 0;
    bool exceeded = false;
    bool expired = false;
    bool broken = false;
    std::string pending;  // written, not yet sent
    int fileFd = -1;      // armed by sendFromFile
    off_t fileOffset = 0;
    size_t fileLeft = 0;
    // The peer's and our address, asked once per connection.
    mutable std::string remoteIp, localIp;
    mutable int remotePort = -1, localPort = -1;
};

}  // namespace webserver
