#pragma once
// A small blocking RTSP client over a real TCP socket for the tests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <cstring>
#include <map>
#include <string>

struct RtspReply {
    bool ok = false;  // a complete reply arrived
    std::string status;
    std::multimap<std::string, std::string> headers;
    std::string body;
    bool has(const std::string& name) const { return header(name) != nullptr; }
    const std::string* header(const std::string& name) const {
        for (auto& h : headers)
            if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return &h.second;
        return nullptr;
    }
};

class RtspClient {
public:
    // With connect false the socket is made and bound, and connectNow() connects it.
    RtspClient(unsigned short port, const char* source = "127.0.0.1", bool connect = true)
        : port(port) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in src{};
        src.sin_family = AF_INET;
        inet_pton(AF_INET, source, &src.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof(src));
        if (connect) connectNow();
    }
    bool connectNow() {
        sockaddr_in dst{};
        dst.sin_family = AF_INET;
        dst.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof(dst)) == 0;
        return connected;
    }
    ~RtspClient() { close(fd); }

    bool send(const std::string& bytes) {
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }

    static std::string request(const std::string& method, const std::string& url, int cseq,
                               const std::string& body = "", const std::string& extra = "") {
        std::string r =
            method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n" + extra;
        if (!body.empty()) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return r + "\r\n" + body;
    }

    // Reads one reply; ok is false on timeout or close.
    RtspReply read(int timeoutMs = 3000) {
        RtspReply reply;
        size_t headerEnd;
        while ((headerEnd = pending.find("\r\n\r\n")) == std::string::npos)
            if (!fill(timeoutMs)) return reply;
        std::string head = pending.substr(0, headerEnd);
        size_t lineEnd = head.find("\r\n");
        reply.status = head.substr(0, lineEnd);
        size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        size_t length = 0;
        while (pos < head.size()) {
            size_t end = head.find("\r\n", pos);
            if (end == std::string::npos) end = head.size();
            std::string line = head.substr(pos, end - pos);
            size_t colon = line.find(": ");
            if (colon != std::string::npos) {
                reply.headers.emplace(line.substr(0, colon), line.substr(colon + 2));
                if (strcasecmp(line.substr(0, colon).c_str(), "Content-Length") == 0)
                    length = std::stoul(line.substr(colon + 2));
            }
            pos = end + 2;
        }
        while (pending.size() < headerEnd + 4 + length)
            if (!fill(timeoutMs)) return reply;
        reply.body = pending.substr(headerEnd + 4, length);
        pending.erase(0, headerEnd + 4 + length);
        reply.ok = true;
        return reply;
    }

    RtspReply call(const std::string& bytes) {
        send(bytes);
        return read();
    }

    // True when the peer closed the connection within the time.
    bool closedWithin(int timeoutMs) {
        while (fill(timeoutMs)) {
        }
        return closed;
    }

    unsigned short port;
    int fd;
    bool connected = false;
    bool closed = false;

private:
    bool fill(int timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) {
            closed = true;
            return false;
        }
        pending.append(buf, size_t(n));
        return true;
    }
    std::string pending;
};
