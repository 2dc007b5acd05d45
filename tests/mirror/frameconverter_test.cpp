// The mirror picture's colour conversion against swscale, the converter it replaced,
// on a real decoded libx264 picture: same size, shrunk, enlarged and odd sizes, in
// limited and full range; and the kept memory the pictures are converted into.
#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>
#include <cmath>

#include "airplay/h264decoder.h"
#include "h264stream.h"
#include "presentation/mirrorplayer/frameconverter.h"
#include "presentation/mirrorplayer/picturebuffers.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace {

// The first picture of a 1280x720 test pattern.
mirror::VideoFrame decodedPicture() {
    static QTemporaryDir dir;
    static mirror::VideoFrame frame;
    if (frame.isValid()) return frame;
    const QString path = dir.filePath(QStringLiteral("pattern.h264"));
    QString err;
    EXPECT_TRUE(testh264::encode(path, QStringLiteral("testsrc2=size=1280x720:rate=30"), 3,
                                 {QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                                  QStringLiteral("-tune"), QStringLiteral("zerolatency")},
                                 &err))
        << err.toStdString();
    testh264::Stream s;
    EXPECT_TRUE(testh264::load(path, true, &s));
    H264Decoder dec;
    EXPECT_TRUE(dec.open(s.config.constData(), int(s.config.size())));
    for (const QByteArray& u : s.units)
        if (dec.decode(mirror::Packet{u, 0})) return frame = dec.frame();
    return frame;
}

// The same picture's planes, labelled full range.
mirror::VideoFrame asFullRange(const mirror::VideoFrame& in) {
    AVFrame* f = av_frame_clone(in.avFrame());
    f->format = AV_PIX_FMT_YUVJ420P;
    return mirror::VideoFrame::adopt(f);
}

QImage reference(const AVFrame* f, QSize size) {
    SwsContext* ctx =
        sws_getContext(f->width, f->height, AVPixelFormat(f->format), size.width(), size.height(),
                       AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr, nullptr);
    QImage out(size, QImage::Format_RGB32);
    uint8_t* dst[4] = {out.bits(), nullptr, nullptr, nullptr};
    int stride[4] = {int(out.bytesPerLine()), 0, 0, 0};
    sws_scale(ctx, f->data, f->linesize, 0, f->height, dst, stride);
    sws_freeContext(ctx);
    return out;
}

// Mean absolute difference per channel.
double meanDifference(const QImage& a, const QImage& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            sum += std::abs(qRed(pa[x]) - qRed(pb[x])) + std::abs(qGreen(pa[x]) - qGreen(pb[x])) +
                   std::abs(qBlue(pa[x]) - qBlue(pb[x]));
    }
    return sum / (3.0 * a.width() * a.height());
}

TEST(MirrorFrameConverter, MatchesSwscaleAtEveryFit) {
    const mirror::VideoFrame limited = decodedPicture();
    ASSERT_TRUE(limited.isValid());
    ASSERT_EQ(limited.format(), int(AV_PIX_FMT_YUV420P));
    const mirror::VideoFrame full = asFullRange(limited);
    const struct {
        QSize size;
        double tolerance;  // the scalers' filters differ at the pattern's sharp edges
    } fits[] = {{{1280, 720}, 1.5}, {{640, 360}, 4}, {{1920, 1080}, 4}, {{853, 479}, 4}};
    FrameConverter converter;
    QImage out;
    for (const mirror::VideoFrame& frame : {limited, full}) {
        for (const auto& fit : fits) {
            SCOPED_TRACE(testing::Message() << "format " << frame.format() << " at "
                                            << fit.size.width() << "x" << fit.size.height());
            ASSERT_TRUE(converter.convert(frame.avFrame(), fit.size, out));
            ASSERT_EQ(out.size(), fit.size);
            ASSERT_EQ(out.format(), QImage::Format_RGB32);
            EXPECT_LE(meanDifference(out, reference(frame.avFrame(), fit.size)), fit.tolerance);
        }
    }
    // Full range is not limited range: the two must differ visibly.
    QImage a, b;
    ASSERT_TRUE(converter.convert(limited.avFrame(), {640, 360}, a));
    ASSERT_TRUE(converter.convert(full.avFrame(), {640, 360}, b));
    EXPECT_GT(meanDifference(a, b), 5);
}

// A 64x32 4:2:0 picture in four flat quadrants of limited-range BT.601 colours:
// red, blue / green, white.
mirror::VideoFrame quadrants() {
    AVFrame* f = av_frame_alloc();
    f->width = 64;
    f->height = 32;
    f->format = AV_PIX_FMT_YUV420P;
    EXPECT_EQ(av_frame_get_buffer(f, 0), 0);
    const uint8_t yuv[4][3] = {{81, 90, 240}, {41, 240, 110}, {145, 54, 34}, {235, 128, 128}};
    for (int p = 0; p < 3; ++p) {
        const int w = p ? 32 : 64, h = p ? 16 : 32;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                f->data[p][y * f->linesize[p] + x] = yuv[(y >= h / 2) * 2 + (x >= w / 2)][p];
    }
    return mirror::VideoFrame::adopt(f);
}

TEST(MirrorFrameConverter, FlatColoursLandInTheirPlaceAtEveryFit) {
    const mirror::VideoFrame frame = quadrants();
    const QRgb expected[4] = {qRgb(255, 0, 0), qRgb(0, 0, 255), qRgb(0, 255, 0),
                              qRgb(255, 255, 255)};
    // Same size, enlarged (both ways of fitting), shrunk, and an uneven factor.
    const QSize fits[] = {{64, 32}, {96, 48}, {1920, 960}, {128, 40}, {32, 16}, {201, 77}};
    FrameConverter converter;
    QImage out;
    for (const QSize fit : fits) {
        SCOPED_TRACE(testing::Message() << fit.width() << "x" << fit.height());
        ASSERT_TRUE(converter.convert(frame.avFrame(), fit, out));
        ASSERT_EQ(out.size(), fit);
        const int w = fit.width(), h = fit.height();
        // Away from the seams the filters blend across: each quadrant's corner and
        // the point two pixels inside its seams carry its colour, edges included.
        const int mx = qMax(2, w / 32 + 2), my = qMax(2, h / 16 + 2);
        for (int q = 0; q < 4; ++q) {
            const bool right = q & 1, bottom = q & 2;
            const QPoint points[] = {
                {right ? w - 1 : 0, bottom ? h - 1 : 0},
                {right ? w / 2 + mx : w / 2 - 1 - mx, bottom ? h / 2 + my : h / 2 - 1 - my}};
            for (const QPoint pt : points) {
                const QRgb got = out.pixel(pt);
                SCOPED_TRACE(testing::Message()
                             << "quadrant " << q << " at " << pt.x() << "," << pt.y());
                EXPECT_NEAR(qRed(got), qRed(expected[q]), 6);
                EXPECT_NEAR(qGreen(got), qGreen(expected[q]), 6);
                EXPECT_NEAR(qBlue(got), qBlue(expected[q]), 6);
            }
        }
    }
}

TEST(MirrorFrameConverter, ReusesItsImageAndFallsBackForOtherFormats) {
    const mirror::VideoFrame frame = decodedPicture();
    ASSERT_TRUE(frame.isValid());
    FrameConverter converter;
    QImage out;
    ASSERT_TRUE(converter.convert(frame.avFrame(), {1280, 720}, out));
    const uchar* bits = out.constBits();
    ASSERT_TRUE(converter.convert(frame.avFrame(), {1280, 720}, out));
    EXPECT_EQ(out.constBits(), bits);  // no new image in the steady state

    // A 4:4:4 picture goes through swscale.
    AVFrame* f = av_frame_alloc();
    f->width = 64;
    f->height = 32;
    f->format = AV_PIX_FMT_YUV444P;
    ASSERT_EQ(av_frame_get_buffer(f, 0), 0);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 32; ++y)
            memset(f->data[p] + y * f->linesize[p], p == 0 ? 81 : p == 1 ? 90 : 240, 64);
    const mirror::VideoFrame red = mirror::VideoFrame::adopt(f);
    EXPECT_TRUE(FrameConverter::isSupported(red.format()));
    ASSERT_TRUE(converter.convert(red.avFrame(), {32, 16}, out));
    const QColor c = out.pixelColor(10, 10);
    EXPECT_GE(c.red(), 240);
    EXPECT_LE(c.green(), 15);
    EXPECT_LE(c.blue(), 15);
    EXPECT_FALSE(converter.convert(red.avFrame(), {0, 0}, out));
}

TEST(MirrorPictureBuffers, WarmedBuffersServeEveryFitWithoutNewMemory) {
    auto buffers = PictureBuffers::create(4);
    buffers->warm(3, 1280 * 720 * 4);
    EXPECT_EQ(buffers->allocations(), 3);
    buffers->warm(3, 1280 * 720 * 4);  // already there
    EXPECT_EQ(buffers->allocations(), 3);
    {
        // Three pictures at once, at the full fit and at smaller ones, on the converter's
        // path: no new memory, and three different buffers.
        const mirror::VideoFrame frame = decodedPicture();
        ASSERT_TRUE(frame.isValid());
        FrameConverter converter;
        converter.setBuffers(buffers);
        QImage a, b, c;
        ASSERT_TRUE(converter.convert(frame.avFrame(), {1280, 720}, a));
        ASSERT_TRUE(converter.convert(frame.avFrame(), {960, 720}, b));
        ASSERT_TRUE(converter.convert(frame.avFrame(), {1280, 540}, c));
        EXPECT_EQ(buffers->allocations(), 3);
        EXPECT_NE(a.constBits(), b.constBits());
        EXPECT_NE(b.constBits(), c.constBits());
        EXPECT_NE(a.constBits(), c.constBits());
        // A copy still held elsewhere is never written over.
        const QImage held = a;
        const QRgb before = held.pixel(5, 5);
        ASSERT_TRUE(converter.convert(asFullRange(frame).avFrame(), {1280, 720}, a));
        EXPECT_NE(a.constBits(), held.constBits());
        EXPECT_EQ(held.pixel(5, 5), before);
        EXPECT_EQ(buffers->allocations(), 4);
    }
    // All images gone: at most the kept number stay, the buffer a bigger picture needs
    // is new, and the images keep their memory alive until they go.
    EXPECT_LE(buffers->count(), 4);
    QImage big = buffers->image({1920, 1080});
    ASSERT_FALSE(big.isNull());
    EXPECT_EQ(buffers->allocations(), 5);
    EXPECT_LE(buffers->count(), 4);
    std::weak_ptr<PictureBuffers> owner = buffers;
    buffers.reset();
    big.fill(Qt::red);
    EXPECT_FALSE(owner.expired());
    big = QImage();
    EXPECT_TRUE(owner.expired());
}

}  // namespace
