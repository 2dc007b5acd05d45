// Wire formats of the presence port and the reassembly rules for incoming pictures.
#include <gtest/gtest.h>

#include <QtEndian>

#include "discovery/pictureencoder.h"
#include "discovery/picturereassembly.h"
#include "discovery/presencepacket.h"
#include "discovery/tavorascreenshot.h"

#include <QImage>

using namespace presence;

namespace {
// The step of 7 has no factor in common with 256, so the pattern repeats only after 256 bytes.
// Bytes 0 and 1400 differ by 1400 * 7 mod 256 = 72, so swapped or misplaced chunks change the
// joined picture. The seed shifts the whole pattern and so tells one picture from another.
QByteArray picture(int size, char seed) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(seed + i * 7);
    return bytes;
}

// The chunks of a picture as a sender sends them (rotation patched in).
QList<Chunk> chunksOf(const QByteArray& bytes, int rotation = 0) {
    // All pictures made here carry the same 1 and 2 in their headers, so reassembly cannot use
    // those two fields to tell one picture from the next.
    QList<Chunk> chunks;
    for (QByteArray d : buildChunks(bytes, 1, 2)) {
        // buildChunks writes 0 at offset 40, where the rotation goes. The loop variable is a copy,
        // so patching it leaves the list being walked alone.
        qToBigEndian<quint32>(quint32(rotation), d.data() + 40);
        chunks.append(*parseChunk(d));
    }
    return chunks;
}
}  // namespace

TEST(Announcement, IsByteForByteTheTextThenZeros) {
    const QByteArray a = buildAnnouncement(QStringLiteral("Room 1"), false);
    ASSERT_EQ(a.size(), 1024);
    const QByteArray text("OstrelBox516:Room 1:8121:25123:56789:sn=0x3f:8");
    EXPECT_EQ(a.left(text.size()), text);
    EXPECT_EQ(a.mid(text.size()), QByteArray(1024 - text.size(), '\0'));
    // A password turns 0x3f into 0x7f, which is one more bit, 0x40. The name goes out as UTF-8, so
    // these three characters take nine bytes.
    const QByteArray withPassword = buildAnnouncement(QStringLiteral("会议室"), true);
    EXPECT_TRUE(withPassword.startsWith(QByteArray("OstrelBox516:") +
                                        QStringLiteral("会议室").toUtf8() +
                                        ":8121:25123:56789:sn=0x7f:8\0"));
    // A name longer than the datagram is cut, the datagram keeps its size and zero.
    const QByteArray huge = buildAnnouncement(QString(2000, QLatin1Char('n')), false);
    EXPECT_EQ(huge.size(), 1024);
    // The last byte has to stay zero even when the name fills the datagram, so that a reader finds
    // an end to the text.
    EXPECT_EQ(huge.at(1023), '\0');
}

TEST(Chunks, ThreeThousandBytesMakeThreeChunksOf1450) {
    const QByteArray bytes = picture(3000, 1);
    const QList<QByteArray> chunks = buildChunks(bytes, 7, 123456789);
    ASSERT_EQ(chunks.size(), 3);
    // 3000 bytes split into 1400 + 1400 + 200. A datagram is 44 header bytes plus 1406 bytes of
    // room, so even a full payload leaves six spare bytes.
    const int payloads[] = {1400, 1400, 200};
    QByteArray joined;
    for (int i = 0; i < 3; ++i) {
        const QByteArray& d = chunks[i];
        EXPECT_EQ(d.size(), 1450);
        EXPECT_EQ(qFromBigEndian<quint32>(d.constData()), 1u);
        EXPECT_EQ(qFromBigEndian<quint32>(d.constData() + 4), 1u);
        EXPECT_EQ(qFromBigEndian<quint64>(d.constData() + 8), 7u);
        EXPECT_EQ(qFromBigEndian<quint32>(d.constData() + 16), 3000u);
        EXPECT_EQ(qFromBigEndian<quint32>(d.constData() + 20), quint32(i));
        // Offset 24 holds the index of the last chunk, not the number of chunks: 2 for three
        // chunks.
        EXPECT_EQ(qFromBigEndian<quint32>(d.constData() + 24), 2u);
        EXPECT_EQ(qFromBigEndian<quint64>(d.constData() + 28), 123456789u);
        EXPECT_EQ(qFromBigEndian<quint32>(d.constData() + 36), quint32(payloads[i]));
        EXPECT_EQ(qFromBigEndian<quint32>(d.constData() + 40), 0u);
        joined += d.mid(44, payloads[i]);
        // The rest of the datagram is zero: 6 bytes behind the two full payloads and 1206 behind
        // the last one.
        EXPECT_EQ(d.mid(44 + payloads[i]), QByteArray(1406 - payloads[i], '\0'));
    }
    EXPECT_EQ(joined, bytes);
    // 2800 is exactly two payloads, so no empty third chunk may follow.
    EXPECT_EQ(buildChunks(picture(2800, 2), 0, 0).size(), 2);
    EXPECT_TRUE(buildChunks(QByteArray(), 0, 0).isEmpty());
}

TEST(Chunks, MalformedDatagramsAreRejected) {
    QByteArray good = buildChunks(picture(100, 3), 0, 0).first();
    EXPECT_TRUE(parseChunk(good).has_value());
    EXPECT_FALSE(parseChunk(good.left(43)).has_value());
    EXPECT_FALSE(parseChunk(good.left(44 + 99)).has_value());  // payload beyond the datagram
    QByteArray tooLong = good;
    // A payload of 1401 is one above the limit. The datagram is resized to hold all 1401 bytes, so
    // it is the limit that rejects it and not a missing byte.
    qToBigEndian<quint32>(1401, tooLong.data() + 36);
    tooLong.resize(44 + 1401);
    EXPECT_FALSE(parseChunk(tooLong).has_value());
    // Three bytes cannot hold the four-byte type. The lengths are passed explicitly because the
    // literals begin with zero bytes.
    EXPECT_FALSE(datagramType(QByteArray("\0\0\0", 3)).has_value());
    EXPECT_EQ(*datagramType(QByteArray("\0\0\0\x1a", 4)), 26u);
}

TEST(Reassembly, ShowsFromTheSecondCompletePictureAndSkipsSpoiltOnes) {
    // One row is a stream of pictures fed to a single reassembler. The sizes must yield the
    // indices used: 1000 bytes give one chunk, 2000 two, 3000 three and 5000 four.
    struct Case {
        const char* name;
        QList<QList<int>> pictures;  // per picture: chunk indices sent (of 3 or more)
        QList<int> sizes;
        QList<int> delivered;  // picture numbers
    };
    // In the second row picture 0 is complete but held back as the first, picture 1 lacks chunk 1,
    // and pictures 2 and 3 are delivered. So the wait for a first complete picture is paid once,
    // and a loss does not start it again.
    const Case cases[] = {
        {"first complete picture not shown",
         {{0, 1, 2}, {0, 1, 2}, {0, 1, 2, 3}},
         {3000, 3000, 5000},
         {1, 2}},
        {"lost chunk spoils only its picture",
         {{0, 1, 2}, {0, 2}, {0, 1, 2}, {0, 1, 2}},
         {3000, 3000, 3000, 3000},
         {2, 3}},
        {"one- and two-chunk pictures never shown",
         {{0}, {0}, {0, 1}, {0, 1}, {0, 1}},
         {1000, 1000, 2000, 2000, 2000},
         {}},
        {"duplicate chunk spoils", {{0, 1, 2}, {0, 1, 1, 2}, {0, 1, 2}}, {3000, 3000, 3000}, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The state must live across all pictures of a row, because whether one is shown depends
        // on those before it, but it must not leak into the next row.
        PictureReassembly r;
        QList<int> got;
        for (int p = 0; p < c.pictures.size(); ++p) {
            const QByteArray bytes = picture(c.sizes[p], char(p));
            // The rotation goes 0, 90, 180, 270 from picture to picture, so a value left over from
            // the previous picture would be noticed.
            const QList<Chunk> chunks = chunksOf(bytes, 90 * (p % 4));
            for (int index : c.pictures[p]) {
                // push returns a picture on the chunk that completes it and nothing otherwise, so
                // got lists the delivered pictures in order.
                if (auto out = r.push(chunks[index])) {
                    EXPECT_EQ(out->data, bytes);
                    EXPECT_EQ(out->rotation, 90 * (p % 4));
                    got.append(p);
                }
            }
        }
        EXPECT_EQ(got, c.delivered);
    }
}

TEST(Reassembly, AbsurdTotalsAndIndicesAreIgnored) {
    PictureReassembly r;
    // One complete picture first takes the reassembler past the one it holds back, so the good
    // picture at the end must be delivered at once.
    for (const Chunk& c : chunksOf(picture(3000, 1)))
        r.push(c);
    Chunk absurd = chunksOf(picture(3000, 2)).first();
    absurd.totalSize = 0xffffffffu;
    EXPECT_FALSE(r.push(absurd).has_value());
    absurd = chunksOf(picture(3000, 2)).first();
    // The last index is still 2 here. Raising it to 0x7fffffff below makes index 5 fit, but then
    // the chunk count no longer agrees with a total of 3000 bytes.
    absurd.index = 5;  // beyond the last index
    EXPECT_FALSE(r.push(absurd).has_value());
    absurd.lastIndex = 0x7fffffff;
    EXPECT_FALSE(r.push(absurd).has_value());
    // None of the refused chunks may leave bytes behind, or a sender could make the buffer grow
    // with headers alone.
    EXPECT_EQ(r.buffered(), 0);
    // Still works afterwards.
    const QByteArray next = picture(4000, 9);
    // out is overwritten by each push, so after the loop it holds the answer to the last chunk:
    // the picture has to be completed by exactly that one.
    std::optional<ReassembledPicture> out;
    for (const Chunk& c : chunksOf(next))
        out = r.push(c);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->data, next);
}

TEST(ScreenFrame, ScalesAnyScreenToExactly960x540Smoothly) {
    // Halving a one-pixel checkerboard averages two black and two white pixels: 510 / 4 = 127.5,
    // rounded to 128. Picking single pixels instead would give pure black or white.
    QImage checker(1920, 1080, QImage::Format_RGB32);
    for (int y = 0; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x)
            checker.setPixel(x, y, ((x + y) % 2) ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    const QImage half = tavorascreenshot::scaleToFrame(checker);
    ASSERT_EQ(half.size(), QSize(960, 540));
    EXPECT_EQ(half.pixel(0, 0), qRgb(128, 128, 128));
    EXPECT_EQ(half.pixel(959, 539), qRgb(128, 128, 128));
    // 1366x768 is not quite 16:9. Keeping its proportions at a width of 960 would give a height of
    // about 539.7, so the exact size needs a slight stretch.
    QImage odd(1366, 768, QImage::Format_RGB32);
    odd.fill(qRgb(10, 200, 30));
    EXPECT_EQ(tavorascreenshot::scaleToFrame(odd).size(), QSize(960, 540));
    const QByteArray jpeg = tavorascreenshot::encodeJpeg(half, 65);
    EXPECT_EQ(QImage::fromData(jpeg, "JPG").size(), QSize(960, 540));
}

TEST(ScreenFrame, PictureShowsTheAreaInItsOwnColoursWithOrWithoutACursor) {
    // Red left, blue right, a green band along the bottom quarter.
    QImage screen(1280, 720, QImage::Format_RGB32);
    screen.fill(qRgb(255, 0, 0));
    for (int y = 0; y < 720; ++y)
        for (int x = 0; x < 1280; ++x) {
            if (x >= 640) screen.setPixel(x, y, qRgb(0, 0, 255));
            if (y >= 540) screen.setPixel(x, y, qRgb(0, 255, 0));
        }
    QImage white(32, 32, QImage::Format_ARGB32_Premultiplied);
    white.fill(qRgb(255, 255, 255));
    const CursorPicture none;
    // The screen shrinks by 0.75 to 960x540, and the cursor's position and size shrink with it.
    const CursorPicture cursor{white, QPoint(300, 100)};
    const QRgb red = qRgb(255, 0, 0), blue = qRgb(0, 0, 255), green = qRgb(0, 255, 0);
    // An empty area means the whole screen. The last row takes the right half, 640x720, which is
    // stretched to the same 960x540 and so is blue on both sides.
    struct Case {
        QRect area;
        const CursorPicture* cursor;
        QRgb left, right, bottom;
    } cases[] = {
        {QRect(), &none, red, blue, green},
        {QRect(), &cursor, red, blue, green},
        {QRect(640, 0, 640, 720), &none, blue, blue, green},
    };
    // JPEG changes colours a little. The test colours differ by 255 in at least one channel, so a
    // tolerance of 40 cannot mix them up.
    auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 40 && std::abs(qGreen(a) - qGreen(b)) <= 40 &&
               std::abs(qBlue(a) - qBlue(b)) <= 40;
    };
    for (const Case& c : cases) {
        PictureEncoder encoder;
        const QImage picture =
            QImage::fromData(encoder.encode(screen, c.area, *c.cursor, 65), "JPG")
                .convertToFormat(QImage::Format_RGB32);
        // This must stop the test, because a picture that failed to decode has no pixels to read
        // below.
        ASSERT_EQ(picture.size(), QSize(960, 540)) << c.area.width();
        EXPECT_TRUE(near(picture.pixel(100, 200), c.left)) << c.area.width();
        EXPECT_TRUE(near(picture.pixel(860, 200), c.right)) << c.area.width();
        EXPECT_TRUE(near(picture.pixel(480, 500), c.bottom)) << c.area.width();
        EXPECT_TRUE(near(encoder.lastFrame().pixel(860, 200), c.right)) << c.area.width();
        // The cursor's 32x32 at (300,100) is 24x24 at (225,75) in the picture.
        const QRgb atCursor = picture.pixel(237, 87);
        // (237, 87) is the middle of the scaled cursor, 12 pixels in from its corner, away from
        // edges that scaling and JPEG blur.
        EXPECT_TRUE(near(atCursor, c.cursor == &cursor ? qRgb(255, 255, 255) : c.left))
            << c.area.width();
    }
}
