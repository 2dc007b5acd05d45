// The mirror decoder on real libx264 streams in both stream forms.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "airplay/h264decoder.h"
#include "h264stream.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/frame.h>
}

namespace {

struct Made {
    QTemporaryDir dir;
    QString path720, path1080;
};

Made& streams() {
    static Made m;
    static bool done = false;
    if (!done) {
        done = true;
        QString err;
        m.path720 = m.dir.filePath(QStringLiteral("a720.h264"));
        m.path1080 = m.dir.filePath(QStringLiteral("b1080.h264"));
        const QStringList args = {QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                                  QStringLiteral("-tune"),   QStringLiteral("zerolatency"),
                                  QStringLiteral("-g"),      QStringLiteral("10")};
        EXPECT_TRUE(testh264::encode(m.path720, QStringLiteral("testsrc2=size=1280x720:rate=30"),
                                     25, args, &err))
            << err.toStdString();
        EXPECT_TRUE(testh264::encode(m.path1080, QStringLiteral("testsrc2=size=1920x1080:rate=30"),
                                     25, args, &err))
            << err.toStdString();
    }
    return m;
}

mirror::Packet pk(const QByteArray& d, int64_t seq = -1) { return mirror::Packet{d, seq}; }

// Decodes every unit and returns the number of pictures that came out.
int decodeAll(H264Decoder& dec, const testh264::Stream& s, int* w = nullptr, int* h = nullptr) {
    int pictures = 0;
    for (size_t i = 0; i < s.units.size(); ++i) {
        if (dec.decode(pk(s.units[i], int64_t(i)))) {
            ++pictures;
            if (w) *w = dec.frame().width();
            if (h) *h = dec.frame().height();
        }
    }
    return pictures;
}

class DecoderForms : public ::testing::TestWithParam<bool> {};

TEST_P(DecoderForms, SecondConfigurationReopensWithTheNewSize) {
    testh264::Stream s720, s1080;
    ASSERT_TRUE(testh264::load(streams().path720, GetParam(), &s720));
    ASSERT_TRUE(testh264::load(streams().path1080, GetParam(), &s1080));
    ASSERT_EQ(s720.units.size(), 25u);

    H264Decoder dec;
    // Before any configuration nothing decodes.
    EXPECT_FALSE(dec.decode(pk(s720.units[0])));
    EXPECT_FALSE(dec.frame().isValid());

    ASSERT_TRUE(dec.open(s720.config.constData(), int(s720.config.size())));
    int w = 0, h = 0;
    // Decoder threads may hold the last pictures back; nearly all must come out.
    EXPECT_GE(decodeAll(dec, s720, &w, &h), 25 - 4);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    EXPECT_EQ(dec.frame().format(), int(AV_PIX_FMT_YUV420P));

    ASSERT_TRUE(dec.open(s1080.config.constData(), int(s1080.config.size())));
    EXPECT_GE(decodeAll(dec, s1080, &w, &h), 25 - 4);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    EXPECT_EQ(dec.reopenCount(), 0);

    dec.close();
    dec.close();  // the second close does nothing
    EXPECT_FALSE(dec.isOpen());
    EXPECT_FALSE(dec.decode(pk(s1080.units[0])));
}

INSTANTIATE_TEST_SUITE_P(Mirror, DecoderForms, ::testing::Values(true, false),
                         [](const auto& info) {
                             return std::string(info.param ? "avcC" : "AnnexB");
                         });

TEST(H264DecoderTest, FramesCarryTheSequenceOfTheirPacket) {
    testh264::Stream s;
    ASSERT_TRUE(testh264::load(streams().path720, true, &s));
    H264Decoder dec;
    ASSERT_TRUE(dec.open(s.config.constData(), int(s.config.size())));
    int64_t last = -1;
    for (size_t i = 0; i < s.units.size(); ++i) {
        if (dec.decode(pk(s.units[i], int64_t(100 + i)))) {
            EXPECT_GT(dec.frame().sequence(), last);
            last = dec.frame().sequence();
        }
    }
    EXPECT_GE(last, 100 + 20);
}

TEST(H264DecoderTest, RepeatedFailuresWaitForTheNextKeyFrame) {
    testh264::Stream s;
    ASSERT_TRUE(testh264::load(streams().path720, true, &s));
    ASSERT_TRUE(s.key[0]);
    ASSERT_TRUE(s.key[10]);
    ASSERT_FALSE(s.key[5]);
    H264Decoder dec;
    ASSERT_TRUE(dec.open(s.config.constData(), int(s.config.size())));
    for (int i = 0; i < 3; ++i)
        dec.decode(pk(s.units[size_t(i)]));
    // Garbage where units belong: a length prefix that overruns, then random slices.
    QByteArray bad = QByteArray::fromHex("7fffffff41") + QByteArray(200, '\x5a');
    for (int i = 0; i < H264Decoder::kMaxFailures; ++i)
        dec.decode(pk(bad));
    EXPECT_TRUE(dec.waitingForKeyFrame());
    EXPECT_EQ(dec.reopenCount(), 1);
    // Inter frames are skipped without a picture...
    for (int i = 3; i < 10; ++i)
        EXPECT_FALSE(dec.decode(pk(s.units[size_t(i)]))) << i;
    // ...until the key frame starts a clean picture again.
    int pictures = 0;
    for (size_t i = 10; i < s.units.size(); ++i)
        pictures += dec.decode(pk(s.units[i])) ? 1 : 0;
    EXPECT_FALSE(dec.waitingForKeyFrame());
    EXPECT_GE(pictures, 15 - 4);
}

// Senders that refresh the picture without IDR pictures: intra-refresh waves behind a
// recovery-point SEI, or non-IDR I frames (here without any SEI). After repeated
// failures the decoder must start again at those points, or the picture freezes.
struct ResumeCase {
    const char* name;
    QStringList x264;
    bool dropSei;
};

class DecoderResume : public ::testing::TestWithParam<ResumeCase> {};

TEST_P(DecoderResume, RepeatedFailuresResumeWithoutAnotherIdr) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("refresh.h264"));
    QString err;
    QStringList args = {QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                        QStringLiteral("-x264-params")};
    args += GetParam().x264;
    ASSERT_TRUE(
        testh264::encode(path, QStringLiteral("testsrc2=size=640x360:rate=30"), 120, args, &err))
        << err.toStdString();
    testh264::Stream s;
    ASSERT_TRUE(testh264::load(path, true, &s, GetParam().dropSei));
    ASSERT_EQ(s.units.size(), 120u);
    ASSERT_TRUE(s.key[0]);
    for (size_t i = 1; i < s.key.size(); ++i)
        ASSERT_FALSE(s.key[i]) << "an IDR after the first at " << i;

    H264Decoder dec;
    ASSERT_TRUE(dec.open(s.config.constData(), int(s.config.size())));
    int before = 0;
    for (size_t i = 0; i < 5; ++i)
        before += dec.decode(pk(s.units[i], int64_t(i))) ? 1 : 0;
    EXPECT_GE(before, 1);
    const QByteArray bad = QByteArray::fromHex("7fffffff41") + QByteArray(200, '\x5a');
    for (int i = 0; i < H264Decoder::kMaxFailures; ++i)
        dec.decode(pk(bad));
    ASSERT_TRUE(dec.waitingForKeyFrame());
    int after = 0;
    for (size_t i = 5; i < s.units.size(); ++i)
        after += dec.decode(pk(s.units[i], int64_t(i))) ? 1 : 0;
    EXPECT_FALSE(dec.waitingForKeyFrame());
    // One refresh period (30 frames) may pass before the picture is whole again.
    EXPECT_GE(after, 30);
}

INSTANTIATE_TEST_SUITE_P(
    Mirror, DecoderResume,
    ::testing::Values(
        ResumeCase{"IntraRefreshRecoveryPointSei",
                   {QStringLiteral("intra-refresh=1:keyint=30:bframes=0:scenecut=0")},
                   false},
        ResumeCase{"OpenGopISlicesWithoutSei",
                   {QStringLiteral("keyint=30:min-keyint=30:open-gop=1:bframes=1:scenecut=0")},
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(H264DecoderTest, TruncatedAndCorruptUnitsNeverCrash) {
    testh264::Stream s;
    ASSERT_TRUE(testh264::load(streams().path1080, false, &s));
    H264Decoder dec;
    ASSERT_TRUE(dec.open(s.config.constData(), int(s.config.size())));
    for (size_t i = 0; i < s.units.size(); ++i) {
        QByteArray u = s.units[i];
        if (i % 3 == 1) u.truncate(u.size() / 2);
        if (i % 3 == 2)
            for (int k = 40; k < u.size(); k += 97)
                u[k] = char(u[k] ^ 0x55);
        dec.decode(pk(u));
    }
    // A configuration of garbage is accepted by the codec or refused; either way no crash.
    const QByteArray junk(37, '\x01');
    dec.open(junk.constData(), int(junk.size()));
    dec.decode(pk(s.units[0]));
    SUCCEED();
}

}  // namespace

// Browser senders: no configuration, the stream's key frames carry it (H.264 Annex B
// with SPS/PPS in front of each IDR; VP9 frames from an IVF file). Nothing is decoded
// before the first key frame, then every frame is.
namespace {
std::vector<std::pair<QByteArray, bool>> vp9Frames(const QString& path) {
    std::vector<std::pair<QByteArray, bool>> frames;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return frames;
    const QByteArray all = f.readAll();
    qsizetype at = 32;  // IVF file header
    while (at + 12 <= all.size()) {
        const auto* p = reinterpret_cast<const uint8_t*>(all.constData() + at);
        const qsizetype n = qsizetype(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
        if (n <= 0 || at + 12 + n > all.size()) break;
        const QByteArray frame = all.mid(at + 12, n);
        // Uncompressed header of profile 0: marker, profile, show_existing, frame_type.
        frames.emplace_back(frame, (uint8_t(frame[0]) & 0xfc) == 0x80);
        at += 12 + n;
    }
    return frames;
}
}  // namespace

TEST(H264DecoderTest, Vp9StreamStartsAtItsKeyFrame) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.ivf"));
    QProcess ff;
    ff.start(QStringLiteral("ffmpeg"),
             {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
              QStringLiteral("lavfi"), QStringLiteral("-i"),
              QStringLiteral("testsrc2=size=640x360:rate=30"), QStringLiteral("-frames:v"),
              QStringLiteral("20"), QStringLiteral("-c:v"), QStringLiteral("libvpx-vp9"),
              QStringLiteral("-g"), QStringLiteral("10"), QStringLiteral("-deadline"),
              QStringLiteral("realtime"), QStringLiteral("-auto-alt-ref"), QStringLiteral("0"),
              QStringLiteral("-y"), path});
    ASSERT_TRUE(ff.waitForFinished(120000) && ff.exitCode() == 0)
        << ff.readAllStandardError().toStdString();
    const auto frames = vp9Frames(path);
    ASSERT_EQ(frames.size(), 20u);
    ASSERT_TRUE(frames[0].second);
    ASSERT_FALSE(frames[1].second);
    H264Decoder dec;
    ASSERT_TRUE(dec.openCodec(AV_CODEC_ID_VP9));
    EXPECT_FALSE(dec.decode(pk(frames[1].first))) << "a delta frame before any key frame";
    int pictures = 0;
    for (const auto& [frame, key] : frames)
        pictures += dec.decode(pk(frame)) ? 1 : 0;
    EXPECT_EQ(pictures, 20);
    EXPECT_EQ(dec.frame().width(), 640);
    EXPECT_EQ(dec.frame().height(), 360);
}

TEST(H264DecoderTest, AnnexBStreamWithoutConfigurationStartsAtItsKeyFrame) {
    testh264::Stream s;
    ASSERT_TRUE(testh264::load(streams().path720, false, &s));
    H264Decoder dec;
    ASSERT_TRUE(dec.openCodec(AV_CODEC_ID_H264));
    EXPECT_FALSE(dec.decode(pk(s.units[1]))) << "a delta frame before any key frame";
    // The page's key frames carry SPS and PPS in front of the IDR picture.
    int pictures = dec.decode(pk(s.config + s.units[0])) ? 1 : 0;
    for (size_t i = 1; i < s.units.size(); ++i)
        pictures += dec.decode(pk(s.units[i])) ? 1 : 0;
    EXPECT_GE(pictures, int(s.units.size()) - 2);
    EXPECT_EQ(dec.frame().width(), 1280);
}
