// The RTSP server against peers that misbehave: one that never reads its replies, one
// that opens many connections, oversized handshake bodies, and a process that runs
// out of descriptors while a client waits to be accepted.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "airplay/lib/raop.h"
#include "recorder.h"
#include "rtspclient.h"
#include "testkey.h"

namespace {
using Clock = std::chrono::steady_clock;
const char kHwaddr[6] = {0x48, 0x5d, 0x60, 0x7c, char(0xee), 0x22};

struct Server {
    Recorder rec;
    raop_t* raop = nullptr;
    unsigned short port = 0;
    Server() {
        raop_callbacks_t cb = rec.callbacks();
        raop = raop_init(48, &cb, testkey::pkcs1Pem(testkey::shared()).c_str());
        EXPECT_NE(raop, nullptr);
        raop_set_log_level(raop, 3);
        EXPECT_EQ(raop_start(raop, &port, kHwaddr, 6), 1);
    }
    ~Server() { raop_destroy(raop); }
};

long msSince(Clock::time_point t) {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}
}  // namespace

TEST(RtspLimits, PeerThatNeverReadsDoesNotDelayOthers) {
    Server srv;
    // A small receive window, so that the replies pile up on the server's side.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(srv.port);
    inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof(dst)), 0);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const std::string one = RtspClient::request("POST", "/auth-setup", 1, std::string(4000, 'x'));
    std::string stream;
    for (int i = 0; i < 64; i++)
        stream += one;
    // Send until the server stops taking requests (its replies are not read). The
    // stream is whole requests over and over, so it may resume at any offset.
    size_t sent = 0;
    for (int idle = 0; idle < 3 && sent < 64 * 1024 * 1024;) {
        size_t at = sent % one.size();
        ssize_t n = send(fd, stream.data() + at, stream.size() - at, MSG_NOSIGNAL);
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 300) <= 0) idle++;
    }
    ASSERT_GT(sent, 100000u);

    RtspClient other(srv.port, "127.0.0.2");
    auto start = Clock::now();
    RtspReply r = other.call(RtspClient::request("OPTIONS", "*", 1));
    ASSERT_TRUE(r.ok);
    EXPECT_LT(msSince(start), 1000);
    // The peer that never reads loses its connection after a bounded time; it still
    // does not read, so its TCP state tells.
    bool reset = false;
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!reset && Clock::now() < deadline) {
        tcp_info info{};
        socklen_t len = sizeof(info);
        getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len);
        reset = info.tcpi_state == TCP_CLOSE || info.tcpi_state == TCP_CLOSE_WAIT;
        if (!reset) poll(nullptr, 0, 50);
    }
    EXPECT_TRUE(reset);
    close(fd);
    EXPECT_TRUE(other.call(RtspClient::request("OPTIONS", "*", 2)).ok);
}

TEST(RtspLimits, AuthSetupBodyIsCapped) {
    Server srv;
    RtspClient ok(srv.port);
    RtspReply r = ok.call(RtspClient::request("POST", "/auth-setup", 1, std::string(4096, 'a')));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.body.size(), 4096u);
    RtspClient big(srv.port);
    big.send(RtspClient::request("POST", "/auth-setup", 1, std::string(4097, 'b')));
    EXPECT_FALSE(big.read(1000).ok);
    EXPECT_TRUE(big.closedWithin(3000));
    // Other bodies keep their larger limit.
    RtspClient art(srv.port);
    EXPECT_TRUE(
        art.call(RtspClient::request("SET_PARAMETER", "rtsp://x", 1, std::string(100000, 'c'),
                                     "Content-Type: image/jpeg\r\n"))
            .ok);
}

TEST(RtspLimits, SlotsPerAddressAreCapped) {
    Server srv;
    std::vector<std::unique_ptr<RtspClient>> same;
    for (int i = 0; i < 8; i++) {
        same.push_back(std::make_unique<RtspClient>(srv.port, "127.0.0.7"));
        ASSERT_TRUE(same.back()->call(RtspClient::request("OPTIONS", "*", 1)).ok) << i;
    }
    RtspClient ninth(srv.port, "127.0.0.7");
    ninth.send(RtspClient::request("OPTIONS", "*", 1));
    EXPECT_FALSE(ninth.read(1000).ok);
    EXPECT_TRUE(ninth.closedWithin(3000));
    RtspClient elsewhere(srv.port, "127.0.0.8");
    EXPECT_TRUE(elsewhere.call(RtspClient::request("OPTIONS", "*", 1)).ok);
    // Once the server has seen one of them close, the address gets a slot again.
    same.pop_back();
    bool served = false;
    for (auto end = Clock::now() + std::chrono::seconds(5); !served && Clock::now() < end;) {
        RtspClient again(srv.port, "127.0.0.7");
        served = again.call(RtspClient::request("OPTIONS", "*", 2)).ok;
    }
    EXPECT_TRUE(served);
}

TEST(RtspLimits, FailedAcceptDoesNotEndTheServer) {
    Server srv;
    RtspClient waiting(srv.port, "127.0.0.1", false);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    // The lowest free descriptor becomes the limit: every new one fails with EMFILE.
    int probe = dup(0);
    ASSERT_GE(probe, 0);
    close(probe);
    rlimit low = old;
    low.rlim_cur = rlim_t(probe);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    // Connected only now, so the server cannot take it before the limit.
    bool connected = waiting.connectNow();
    if (connected) waiting.send(RtspClient::request("OPTIONS", "*", 1));
    // The server meets the full table a few times meanwhile (it would spin, or end).
    RtspReply during = waiting.read(500);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    ASSERT_TRUE(connected);
    EXPECT_FALSE(during.ok);
    RtspReply r = during.ok ? during : waiting.read(3000);
    EXPECT_TRUE(r.ok);
    RtspClient later(srv.port);
    EXPECT_TRUE(later.call(RtspClient::request("OPTIONS", "*", 2)).ok);
    EXPECT_TRUE(raop_is_running(srv.raop));
}
