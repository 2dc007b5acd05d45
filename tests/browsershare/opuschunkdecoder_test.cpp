// The page's Opus packets, made by the libopus encoder, decoded to the 48 kHz stereo
// PCM the sound output plays: the tone comes out at its pitch and level.
#include "browsershare/opuschunkdecoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "opustone.h"

namespace {
std::vector<int16_t> decodeAll(const QList<QByteArray>& packets, int* refused) {
    OpusChunkDecoder decoder;
    EXPECT_TRUE(decoder.ok());
    std::vector<int16_t> pcm;
    for (const QByteArray& p : packets) {
        const QByteArray out = decoder.decode(p);
        if (out.isEmpty()) ++*refused;
        const auto* s = reinterpret_cast<const int16_t*>(out.constData());
        pcm.insert(pcm.end(), s, s + out.size() / 2);
    }
    return pcm;
}
}  // namespace

TEST(OpusChunkDecoder, ToneComesOutAtItsPitchAndLevel) {
    struct Case {
        double hz;
        double amplitude;
    };
    for (const Case c : {Case{440, 0.5}, Case{1000, 0.25}, Case{3000, 0.5}}) {
        SCOPED_TRACE(c.hz);
        const QList<QByteArray> packets = opusTone(c.hz, 100, c.amplitude);  // 2 s
        ASSERT_GE(packets.size(), 100);
        int refused = 0;
        const std::vector<int16_t> pcm = decodeAll(packets, &refused);
        EXPECT_EQ(refused, 0);
        // 960 stereo samples a packet.
        EXPECT_EQ(pcm.size(), size_t(packets.size()) * 960 * 2);
        // One second from the middle, left channel: crossings and RMS.
        const size_t from = 24000, frames = 48000;
        ASSERT_GE(pcm.size(), (from + frames) * 2);
        int crossings = 0;
        double sum = 0;
        for (size_t i = from; i < from + frames; ++i) {
            const int16_t l = pcm[2 * i];
            EXPECT_EQ(l, pcm[2 * i + 1]);
            sum += double(l) * l;
            if ((pcm[2 * (i - 1)] < 0) != (l < 0)) ++crossings;
        }
        EXPECT_NEAR(crossings / 2.0, c.hz, c.hz * 0.02);
        const double rms = std::sqrt(sum / frames) / 32767;
        EXPECT_NEAR(rms, c.amplitude / std::sqrt(2.0), 0.1 * c.amplitude);
    }
}

TEST(OpusChunkDecoder, RefusesEmptyAndOversizedPackets) {
    OpusChunkDecoder decoder;
    ASSERT_TRUE(decoder.ok());
    EXPECT_TRUE(decoder.decode(QByteArray()).isEmpty());
    EXPECT_TRUE(
        decoder.decode(QByteArray(OpusChunkDecoder::kMaxPacketBytes + 1, '\x01')).isEmpty());
    // Still decodes after refusing.
    const QList<QByteArray> packets = opusTone(1000, 3);
    ASSERT_FALSE(packets.isEmpty());
    EXPECT_EQ(decoder.decode(packets.first()).size(), 960 * 2 * 2);
}
