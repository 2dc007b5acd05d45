// The jitter buffer's ordering rules and the AAC-ELD decoder against the fixture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "airplay/lib/aac_eld_decoder.h"
#include "airplay/lib/raop_buffer.h"
#include "fixtures.h"

namespace {
// A buffer without a decoder: blocks of arrived packets are empty, gaps are 2048
// bytes of silence, which is enough to see the order.
struct Buffer {
    raop_buffer_t* b;
    explicit Buffer(int kind = RAOP_DECODER_NONE) : b(raop_buffer_init(kind)) {}
    ~Buffer() { raop_buffer_destroy(b); }
    int queue(uint16_t seq, size_t payload = 4) {
        std::vector<unsigned char> p = fixtures::rtp(seq, std::vector<unsigned char>(payload, 1));
        return raop_buffer_queue(b, p.data(), int(p.size()), 1);
    }
    // Lengths handed out until the buffer says none: 0 = a packet, 2048 = silence.
    std::vector<int> drain() {
        std::vector<int> lengths;
        int len = 0;
        while (raop_buffer_dequeue(b, &len, 1))
            lengths.push_back(len);
        return lengths;
    }
};
}  // namespace

TEST(RaopBuffer, OutOfOrderGapIsSilenceAndLatePacketDropped) {
    Buffer buf;
    EXPECT_EQ(buf.queue(10), 1);
    EXPECT_EQ(buf.queue(12), 1);
    EXPECT_EQ(buf.drain(), (std::vector<int>{0, 2048, 0}));
    EXPECT_EQ(buf.queue(11), 0);  // too late now
    EXPECT_TRUE(buf.drain().empty());
}

TEST(RaopBuffer, ReordersWithinTheWindow) {
    Buffer buf;
    EXPECT_EQ(buf.queue(10), 1);
    int len = 0;
    EXPECT_NE(raop_buffer_dequeue(buf.b, &len, 1), nullptr);
    EXPECT_EQ(buf.queue(12), 1);
    EXPECT_EQ(buf.queue(11), 1);  // arrives before 11 is handed out
    EXPECT_EQ(buf.drain(), (std::vector<int>{0, 0}));
}

TEST(RaopBuffer, SequenceWrapKeepsOrder) {
    Buffer buf;
    EXPECT_EQ(buf.queue(65534), 1);
    EXPECT_EQ(buf.queue(0), 1);
    EXPECT_EQ(buf.queue(65535), 1);
    EXPECT_EQ(buf.drain(), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(buf.queue(65535), 0);  // before first (1) now
    EXPECT_EQ(buf.queue(1), 1);
    EXPECT_EQ(buf.drain(), (std::vector<int>{0}));
}

TEST(RaopBuffer, FarAheadFlushesAndRestarts) {
    Buffer buf;
    EXPECT_EQ(buf.queue(100), 1);
    EXPECT_EQ(buf.queue(101), 1);
    EXPECT_EQ(buf.queue(140), 1);
    EXPECT_EQ(buf.drain(), (std::vector<int>{0}));  // only 140 is left
    EXPECT_EQ(buf.queue(139), 0);
}

TEST(RaopBuffer, DuplicateDropped) {
    Buffer buf;
    EXPECT_EQ(buf.queue(5), 1);
    EXPECT_EQ(buf.queue(6), 1);
    EXPECT_EQ(buf.queue(6), 0);
    EXPECT_EQ(buf.drain(), (std::vector<int>{0, 0}));
}

TEST(RaopBuffer, LengthLimits) {
    Buffer buf;
    std::vector<unsigned char> p(11, 0);
    EXPECT_EQ(raop_buffer_queue(buf.b, p.data(), 11, 1), -1);
    p.assign(32769, 0);
    EXPECT_EQ(raop_buffer_queue(buf.b, p.data(), int(p.size()), 1), -1);
    p.assign(12, 0);
    EXPECT_EQ(raop_buffer_queue(buf.b, p.data(), 12, 1), 1);
    p.assign(32768, 0);
    p[3] = 1;
    EXPECT_EQ(raop_buffer_queue(buf.b, p.data(), int(p.size()), 1), 1);
}

TEST(RaopBuffer, FlushToSequenceAndFullFlush) {
    Buffer buf;
    buf.queue(20);
    buf.queue(21);
    raop_buffer_flush(buf.b, 30);
    EXPECT_TRUE(buf.drain().empty());
    EXPECT_EQ(buf.queue(29), 0);
    EXPECT_EQ(buf.queue(30), 1);
    EXPECT_EQ(buf.drain(), (std::vector<int>{0}));
    raop_buffer_flush(buf.b, -1);
    EXPECT_TRUE(buf.drain().empty());
    EXPECT_EQ(buf.queue(3), 1);  // empty again: anything starts it
    EXPECT_EQ(buf.drain(), (std::vector<int>{0}));
}

TEST(RaopBuffer, HeaderOnlyPacketGivesEmptyBlockWithDecoder) {
    Buffer buf(RAOP_DECODER_AAC_ELD);
    std::vector<unsigned char> p = fixtures::rtp(1, {});
    EXPECT_EQ(raop_buffer_queue(buf.b, p.data(), int(p.size()), 1), 1);
    EXPECT_EQ(buf.drain(), (std::vector<int>{0}));
}

TEST(AacEld, FixtureMatchesReferenceWithinTwoLsb) {
    auto frames = fixtures::eldFrames();
    auto ref = fixtures::referencePcm();
    ASSERT_EQ(frames.size(), 184u);
    ASSERT_EQ(ref.size(), 184u * 960);
    aac_eld_decoder_t* d = aac_eld_decoder_open();
    ASSERT_NE(d, nullptr);
    std::vector<unsigned char> pcm(2048);
    int worst = 0;
    for (size_t f = 0; f < frames.size(); f++) {
        int len = -1;
        int used =
            aac_eld_decoder_decode(d, frames[f].data(), int(frames[f].size()), pcm.data(), &len);
        ASSERT_EQ(len, 1920) << f;
        EXPECT_EQ(used, int(frames[f].size()));
        if (f < 4) continue;  // the first frames differ while the filters settle
        for (size_t i = 0; i < 960; i++) {
            int16_t s = int16_t(pcm[2 * i] | (pcm[2 * i + 1] << 8));
            worst = std::max(worst, std::abs(int(s) - int(ref[f * 960 + i])));
        }
    }
    EXPECT_LE(worst, 2);
    aac_eld_decoder_close(d);
}

TEST(AacEld, GarbageGivesEmptyBlockAndDecoderRecovers) {
    auto frames = fixtures::eldFrames();
    aac_eld_decoder_t* d = aac_eld_decoder_open();
    ASSERT_NE(d, nullptr);
    std::vector<unsigned char> pcm(2048);
    int len = -1;
    std::vector<unsigned char> junk(60, 0xff);
    EXPECT_EQ(aac_eld_decoder_decode(d, junk.data(), int(junk.size()), pcm.data(), &len), 0);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(aac_eld_decoder_decode(d, nullptr, 0, pcm.data(), &len), 0);
    EXPECT_EQ(len, 0);
    for (size_t f = 0; f < 3; f++)
        aac_eld_decoder_decode(d, frames[f].data(), int(frames[f].size()), pcm.data(), &len);
    EXPECT_EQ(len, 1920);
    aac_eld_decoder_close(d);
}
