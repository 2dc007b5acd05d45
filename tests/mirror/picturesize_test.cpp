// The picture size read from real ffmpeg-made headers (libx264 SPS, libvpx-vp9 frame
// headers) and the decoder refusing streams beyond the limit of their source.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "airplay/h264decoder.h"
#include "airplay/picturesize.h"
#include "h264stream.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace {

// The output file is named "out" with no extension, so ffmpeg cannot guess a container and `args`
// must end by naming one with -f. The temporary directory goes away on return, which is why the
// bytes are handed back in memory. A failed run records a non-fatal test failure and gives an
// empty array, so callers still have to check for empty.
QByteArray ffmpeg(const QStringList& args) {
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out"));
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} +
                args + QStringList{out});
    // The exit code is only looked at once the process has ended; a run over 120 s or a program
    // that never started stops at the first condition.
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        ADD_FAILURE() << p.readAllStandardError().toStdString();
        return {};
    }
    QFile f(out);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString source(const char* size) {
    return QStringLiteral("color=c=gray:size=%1:rate=30").arg(QLatin1String(size));
}

// `extra` follows the default encoder options and precedes the output format. The raw h264 muxer
// writes Annex-B, so the tests can find units by their start codes.
QByteArray h264(const char* size, const QStringList& extra = {}) {
    return ffmpeg(QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                              source(size), QStringLiteral("-frames:v"), QStringLiteral("3"),
                              QStringLiteral("-c:v"), QStringLiteral("libx264"),
                              QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                              QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")} +
                  extra + QStringList{QStringLiteral("-f"), QStringLiteral("h264")});
}

// The frames of an IVF file (32-byte file header, 12-byte frame headers).
std::vector<QByteArray> vp9(const char* size, int frames = 1) {
    const QByteArray ivf =
        ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source(size),
                QStringLiteral("-frames:v"), QString::number(frames), QStringLiteral("-c:v"),
                QStringLiteral("libvpx-vp9"), QStringLiteral("-deadline"),
                QStringLiteral("realtime"), QStringLiteral("-cpu-used"), QStringLiteral("8"),
                QStringLiteral("-f"), QStringLiteral("ivf")});
    std::vector<QByteArray> out;
    qsizetype i = 32;
    // An empty or truncated file ends the loop at once, since a whole 12-byte frame header must be
    // left; the result is then an empty vector.
    while (i + 12 <= ivf.size()) {
        const auto* p = reinterpret_cast<const uint8_t*>(ivf.constData() + i);
        // The frame length is little-endian: bytes 10 02 00 00 give 0x210 = 528, so the frame
        // after a first one at 32 starts at 32 + 12 + 528 = 572. The top byte is widened to
        // unsigned first because shifting a set high bit into an int's sign would overflow.
        const qsizetype n = qsizetype(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
        out.push_back(ivf.mid(i + 12, n));
        i += 12 + n;
    }
    return out;
}

const uint8_t* bytes(const QByteArray& b) { return reinterpret_cast<const uint8_t*>(b.data()); }

// H.264 codes whole 16-pixel macroblocks, so the expected sizes are rounded up: 1080 lines become
// 68 macroblocks, or 1088.
struct SizeCase {
    const char* size;
    int64_t codedWidth, codedHeight;
    bool share, mirror;  // fits the share limit / the mirror limit
    bool scalingMatrix;  // an SPS with scaling lists (x264's JVT matrix)
};

class H264Sizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(H264Sizes, SpsGivesTheCodedSizeAndTheLimitsDecide) {
    const SizeCase c = GetParam();
    const QByteArray data =
        h264(c.size, c.scalingMatrix
                         ? QStringList{QStringLiteral("-x264-params"), QStringLiteral("cqm=jvt")}
                         : QStringList{});
    ASSERT_FALSE(data.isEmpty());
    // Matches a start code followed by 0x67, the header byte of an SPS, then steps over the three
    // start code bytes to that header. A missing SPS gives -1 + 3 = 2, which the next assertion
    // catches.
    const qsizetype sps = data.indexOf(QByteArray::fromHex("00000167")) + 3;
    ASSERT_GT(sps, 2);
    int64_t w = 0, h = 0;
    ASSERT_TRUE(picture::h264SpsSize(bytes(data) + sps, int(data.size() - sps), &w, &h));
    EXPECT_EQ(w, c.codedWidth);
    EXPECT_EQ(h, c.codedHeight);
    const picture::Verdict share =
        picture::checkH264(picture::kShare, bytes(data), int(data.size()), 0);
    EXPECT_EQ(share.ok, c.share);
    if (!share.ok) {
        EXPECT_EQ(share.width, c.codedWidth);
    }
    EXPECT_EQ(picture::checkH264(picture::kMirror, bytes(data), int(data.size()), 0).ok, c.mirror);
}

// The rows step just over each limit in either orientation. 3840x2320 has fewer pixels than the
// accepted 4096x2304, yet is refused for being 16 lines taller, so a check on area alone would
// fail here.
INSTANTIATE_TEST_SUITE_P(Table, H264Sizes,
                         ::testing::Values(SizeCase{"1920x1080", 1920, 1088, true, true, false},
                                           SizeCase{"1080x1920", 1088, 1920, true, true, true},
                                           SizeCase{"1936x1080", 1936, 1088, false, true, false},
                                           SizeCase{"2560x1440", 2560, 1440, false, true, true},
                                           SizeCase{"4096x2304", 4096, 2304, false, true, false},
                                           SizeCase{"2304x4096", 2304, 4096, false, true, false},
                                           SizeCase{"4112x2304", 4112, 2304, false, false, false},
                                           SizeCase{"3840x2320", 3840, 2320, false, false, false}),
                         [](const auto& info) {
                             // GoogleTest needs unique names made of letters, digits and
                             // underscores; "1920x1080" becomes "s1920_1080".
                             std::string name = std::string("s") + info.param.size;
                             for (char& c : name)
                                 if (c == 'x') c = '_';
                             return name;
                         });

TEST(Vp9Sizes, KeyFrameHeadersGiveTheSizeAndInterFramesNone) {
    struct Case {
        const char* size;
        int64_t w, h;
        bool share;
    };
    for (const Case c :
         {Case{"1920x1080", 1920, 1080, true}, Case{"1080x1920", 1080, 1920, true},
          Case{"1922x1080", 1922, 1080, false}, Case{"2560x1440", 2560, 1440, false}}) {
        // Only the 1920-wide case asks for three frames, so it alone exercises the inter-frame
        // loop below; the others need just their key frame.
        const std::vector<QByteArray> frames = vp9(c.size, c.w == 1920 ? 3 : 1);
        ASSERT_FALSE(frames.empty()) << c.size;
        int64_t w = 0, h = 0;
        // Starts as true so that the check below proves the call cleared it.
        bool bad = true;
        ASSERT_TRUE(picture::vp9FrameSize(bytes(frames[0]), int(frames[0].size()), &w, &h, &bad))
            << c.size;
        EXPECT_FALSE(bad);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(picture::checkVp9(picture::kShare, bytes(frames[0]), int(frames[0].size())).ok,
                  c.share)
            << c.size;
        // Inter frames must pass the check even though they bring no size of their own to judge.
        for (size_t i = 1; i < frames.size(); ++i)
            EXPECT_TRUE(
                picture::checkVp9(picture::kShare, bytes(frames[i]), int(frames[i].size())).ok)
                << i;
    }
    // A VP9 header starts with the bits 10, while 0x11 starts with 00.
    const QByteArray garbage(64, '\x11');  // no frame marker
    EXPECT_FALSE(picture::checkVp9(picture::kShare, bytes(garbage), int(garbage.size())).ok);
}

// Counts the calls that yielded a picture and uses the index as sequence number. Nothing drains
// the decoder at the end, so pictures it still holds are not counted; callers allow for
// kMaxThreads of them.
int decodeAll(H264Decoder& dec, const std::vector<QByteArray>& units) {
    int pictures = 0;
    for (size_t i = 0; i < units.size(); ++i)
        pictures += dec.decode(mirror::Packet{units[i], int64_t(i)}) ? 1 : 0;
    return pictures;
}

TEST(DecoderLimits, AShareBeyondTheLimitIsRefusedAndTheNextOneDecodes) {
    QTemporaryDir dir;
    const QString big = dir.filePath(QStringLiteral("big.h264"));
    const QString fits = dir.filePath(QStringLiteral("fits.h264"));
    QString err;
    ASSERT_TRUE(testh264::encode(big, source("2560x1440"), 10, {}, &err)) << err.toStdString();
    ASSERT_TRUE(testh264::encode(fits, source("1920x1080"), 10, {}, &err)) << err.toStdString();
    testh264::Stream sBig, sFits;
    ASSERT_TRUE(testh264::load(big, false, &sBig));
    ASSERT_TRUE(testh264::load(fits, false, &sFits));
    // A share sends SPS and PPS in band with its key frames.
    sBig.units[0].prepend(sBig.config);
    sFits.units[0].prepend(sFits.config);

    // One decoder takes both streams in turn, so a refusal must not keep it from decoding a later
    // stream that fits. The width of 1920 shows that the held picture comes from the second one.
    H264Decoder share;
    ASSERT_TRUE(share.openCodec(AV_CODEC_ID_H264));
    EXPECT_EQ(decodeAll(share, sBig.units), 0);
    EXPECT_GE(share.refusedCount(), 1);
    EXPECT_GE(decodeAll(share, sFits.units), 10 - H264Decoder::kMaxThreads);
    EXPECT_EQ(share.frame().width(), 1920);

    // The same picture is a mirror stream's to send.
    H264Decoder mirror;
    // Here the configuration goes in through open(), and the first unit still carries the SPS and
    // PPS prepended above, so both routes have to accept 2560x1440.
    ASSERT_TRUE(mirror.open(sBig.config.constData(), int(sBig.config.size())));
    EXPECT_GE(decodeAll(mirror, sBig.units), 10 - H264Decoder::kMaxThreads);
    EXPECT_EQ(mirror.frame().width(), 2560);
    EXPECT_EQ(mirror.refusedCount(), 0);
}

TEST(DecoderLimits, AMirrorConfigurationBeyondTheLimitOpensNothing) {
    const QByteArray data = h264("4112x2304");
    const qsizetype sps = data.indexOf(QByteArray::fromHex("00000167"));
    const qsizetype slice = data.indexOf(QByteArray::fromHex("00000165"));
    ASSERT_GE(sps, 0);
    ASSERT_GT(slice, sps);
    // Everything before the first IDR slice (header byte 0x65) serves as the configuration, so the
    // SPS is judged before any picture data arrives.
    const QByteArray config = data.left(slice);
    H264Decoder dec;
    EXPECT_FALSE(dec.open(config.constData(), int(config.size())));
    EXPECT_FALSE(dec.isOpen());
    EXPECT_EQ(dec.refusedCount(), 1);
    EXPECT_FALSE(dec.decode(mirror::Packet{data.mid(slice), 0}));
}

}  // namespace
