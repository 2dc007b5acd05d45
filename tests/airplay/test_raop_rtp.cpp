// The audio session's receive thread over real UDP sockets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "airplay/lib/raop_buffer.h"
#include "airplay/lib/raop_rtp.h"
#include "fixtures.h"
#include "recorder.h"

namespace {
struct Session {
    Recorder rec;
    logger_t* logger = logger_init();
    raop_rtp_t* rtp;
    unsigned short cport = 0, tport = 0, dport = 0;
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    explicit Session(bool start = true, int kind = RAOP_DECODER_AAC_ELD) {
        raop_callbacks_t cb = rec.callbacks();
        rtp = raop_rtp_init(logger, &cb, kind);
        if (start) raop_rtp_start(rtp, 1, 0, 0, &cport, &tport, &dport);
    }
    ~Session() {
        raop_rtp_destroy(rtp);
        logger_destroy(logger);
        close(udp);
    }
    void send(unsigned short port, const std::vector<unsigned char>& p) {
        sockaddr_in dst{};
        dst.sin_family = AF_INET;
        dst.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
        sendto(udp, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&dst), sizeof(dst));
    }
};
}  // namespace

TEST(RaopRtp, DecodesInOrderOnOneThread) {
    Session s;
    ASSERT_NE(s.dport, 0);
    auto frames = fixtures::eldFrames();
    ASSERT_TRUE(s.rec.waitFor("audioInit"));
    for (uint16_t i = 0; i < 20; i++)
        s.send(s.dport, fixtures::rtp(uint16_t(65530 + i), frames[i]));
    ASSERT_TRUE(s.rec.waitForBlocks(20));
    auto ref = fixtures::referencePcm();
    {
        std::lock_guard<std::mutex> g(s.rec.m);
        ASSERT_EQ(s.rec.pcm.size(), 20u * 1920);
        int worst = 0;
        for (size_t i = 4 * 960; i < 20 * 960; i++) {
            int16_t v = int16_t(s.rec.pcm[2 * i] | (s.rec.pcm[2 * i + 1] << 8));
            worst = std::max(worst, std::abs(v - ref[i]));
        }
        EXPECT_LE(worst, 2);
    }
    raop_rtp_stop(s.rtp);
    ASSERT_TRUE(s.rec.waitFor("audioDestroy"));
    EXPECT_EQ(s.rec.named("audioInit")[0].thread, s.rec.named("audioDestroy")[0].thread);
}

TEST(RaopRtp, ControlResendAndShortDatagrams) {
    Session s(true, RAOP_DECODER_NONE);
    ASSERT_TRUE(s.rec.waitFor("audioInit"));
    s.send(s.dport, std::vector<unsigned char>(11, 0));                       // dropped
    s.send(s.dport, fixtures::rtp(9, std::vector<unsigned char>(40000, 1)));  // too long
    s.send(s.dport, fixtures::rtp(10, {1, 2}));
    ASSERT_TRUE(s.rec.waitForBlocks(1));
    // A resent packet 12 arrives on the control port behind a 4-byte prefix; then 11
    // on the data port hands out 11 and 12.
    std::vector<unsigned char> resend = {0x80, 0xd6, 0, 1};
    auto inner = fixtures::rtp(12, {3});
    resend.insert(resend.end(), inner.begin(), inner.end());
    s.send(s.cport, resend);
    s.send(s.cport, std::vector<unsigned char>(8, 0x56));  // too short, ignored
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    s.send(s.dport, fixtures::rtp(11, {4}));
    ASSERT_TRUE(s.rec.waitForBlocks(3));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard<std::mutex> g(s.rec.m);
    EXPECT_EQ(s.rec.blockLengths, (std::vector<int>{0, 0, 0}));  // no silence: 12 was there
}

TEST(RaopRtp, TimingPacketDoesNotStallData) {
    Session s(true, RAOP_DECODER_NONE);
    ASSERT_TRUE(s.rec.waitFor("audioInit"));
    s.send(s.tport, std::vector<unsigned char>(32, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    s.send(s.dport, fixtures::rtp(1, {1}));
    EXPECT_TRUE(s.rec.waitForBlocks(1));
}

TEST(RaopRtp, PendingValuesDeliveredInOrder) {
    Session s(false);
    raop_rtp_set_volume(s.rtp, 3.0f);
    raop_rtp_set_metadata(s.rtp, "first", 5);
    raop_rtp_set_metadata(s.rtp, "second", 6);
    raop_rtp_set_metadata(s.rtp, "ignored", 0);
    raop_rtp_set_coverart(s.rtp, "jpg", 3);
    raop_rtp_flush(s.rtp, 77);
    raop_rtp_set_progress(s.rtp, 4, 5, 6);
    raop_rtp_start(s.rtp, 1, 0, 0, &s.cport, &s.tport, &s.dport);
    ASSERT_TRUE(s.rec.waitFor("progress"));
    std::vector<std::string> order;
    {
        std::lock_guard<std::mutex> g(s.rec.m);
        for (auto& e : s.rec.events)
            order.push_back(e.what);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"audioInit", "volume", "audioFlush", "metadata",
                                               "coverart", "progress"}));
    EXPECT_FLOAT_EQ(s.rec.named("volume")[0].value, 0.0f);
    EXPECT_EQ(s.rec.named("metadata")[0].a, "second");
    raop_rtp_set_volume(s.rtp, -200.0f);
    ASSERT_TRUE(s.rec.waitFor("volume", 2));
    EXPECT_FLOAT_EQ(s.rec.named("volume")[1].value, -144.0f);
}

TEST(RaopRtp, StopWithoutStartAndDestroyAfterStop) {
    {
        Session s(false);
        raop_rtp_stop(s.rtp);
        EXPECT_TRUE(s.rec.named("audioDestroy").empty());
    }
    Session s;
    ASSERT_TRUE(s.rec.waitFor("audioInit"));
    raop_rtp_stop(s.rtp);
    raop_rtp_stop(s.rtp);
    raop_rtp_destroy(s.rtp);
    s.rtp = raop_rtp_init(s.logger, nullptr, 0);  // nullptr: refused
    EXPECT_EQ(s.rtp, nullptr);
    EXPECT_EQ(s.rec.named("audioDestroy").size(), 1u);
}
