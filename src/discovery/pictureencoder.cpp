/*
 * Turns a grabbed desktop into a 960 x 540 JPEG. encode picks one of two routes by whether there
 * is a cursor image: without one, scalePlanes fills the planes straight from the source; with one,
 * scale fills frame, blendCursor paints on it and the result is converted. Both routes end in y, u
 * and v, which are what gets compressed. The route taken is remembered in planar, because
 * lastFrame has to know whether frame or the planes hold the latest picture.
 */
#include "discovery/pictureencoder.h"

#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>
#include <turbojpeg.h>

#include <QPainter>

PictureEncoder::PictureEncoder()
    : handle(tjInitCompress()),
      frame(size_t(kWidth) * kHeight * 4),
      y(size_t(kWidth) * kHeight),
      u(size_t(kWidth / 2) * (kHeight / 2)),
      v(size_t(kWidth / 2) * (kHeight / 2)) {
    // Worst-case JPEG size for these dimensions, so the compressor never needs to grow the buffer
    // and encode can forbid reallocation.
    jpegCapacity = tjBufSize(kWidth, kHeight, TJSAMP_420);
    jpeg = tjAlloc(int(jpegCapacity));
}

PictureEncoder::~PictureEncoder() {
    tjFree(jpeg);
    if (handle) tjDestroy(static_cast<tjhandle>(handle));
}

QImage PictureEncoder::lastFrame() const {
    // The inner image only wraps frame, which a later encode overwrites, hence the deep copy.
    if (!planar)
        return QImage(frame.data(), kWidth, kHeight, kWidth * 4, QImage::Format_RGB32).copy();
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    libyuv::J420ToARGB(y.data(), kWidth, u.data(), kWidth / 2, v.data(), kWidth / 2, image.bits(),
                       int(image.bytesPerLine()), kWidth, kHeight);
    return image;
}

bool PictureEncoder::scale(const QImage& source, uchar* target, int stride) {
    if (source.format() != QImage::Format_RGB32 && source.format() != QImage::Format_ARGB32)
        return scale(source.convertToFormat(QImage::Format_RGB32), target, stride);
    // libyuv's ARGB is Qt's RGB32 byte order (B, G, R, A in memory).
    return libyuv::ARGBScale(source.constBits(), int(source.bytesPerLine()), source.width(),
                             source.height(), target, stride, kWidth, kHeight,
                             libyuv::kFilterBox) == 0;
}

void PictureEncoder::blendCursor(const CursorPicture& cursor, const QRect& area) {
    if (cursor.image.isNull()) return;
    const double sx = double(kWidth) / area.width(), sy = double(kHeight) / area.height();
    const QPoint at = cursor.position - area.topLeft();
    // With a 1920 x 1080 area both factors are 0.5: a cursor 24 pixels wide, 100 pixels from the
    // area's left edge, lands at x 50 and is 12 wide. The minimum of 1 keeps a tiny cursor from
    // vanishing.
    const QRect small(int(at.x() * sx), int(at.y() * sy),
                      qMax(1, int(cursor.image.width() * sx + 0.5)),
                      qMax(1, int(cursor.image.height() * sy + 0.5)));
    if (!small.intersects(QRect(0, 0, kWidth, kHeight))) return;
    QImage target(frame.data(), kWidth, kHeight, kWidth * 4, QImage::Format_RGB32);
    QPainter painter(&target);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(small, cursor.image);
}

bool PictureEncoder::scalePlanes(const QImage& source) {
    const int w = source.width(), h = source.height();
    // Chroma sizes are rounded up so that an odd edge keeps its last column or row: a width of
    // 1367 gives 684.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    fullY.resize(size_t(w) * size_t(h));
    fullU.resize(size_t(cw) * size_t(ch));
    fullV.resize(size_t(cw) * size_t(ch));
    const int half = kWidth / 2;
    return libyuv::ARGBToJ420(source.constBits(), int(source.bytesPerLine()), fullY.data(), w,
                              fullU.data(), cw, fullV.data(), cw, w, h) == 0 &&
           libyuv::I420Scale(fullY.data(), w, fullU.data(), cw, fullV.data(), cw, w, h, y.data(),
                             kWidth, u.data(), half, v.data(), half, kWidth, kHeight,
                             libyuv::kFilterBox) == 0;
}

QByteArray PictureEncoder::encode(const QImage& screen, const QRect& wanted,
                                  const CursorPicture& cursor, int quality) {
    if (!handle || screen.isNull()) return {};
    // The view below steps 4 bytes per pixel, so other depths are converted first; the second call
    // then passes this test.
    if (screen.depth() != 32)
        return encode(screen.convertToFormat(QImage::Format_RGB32), wanted, cursor, quality);
    const QRect area = wanted.isValid() && screen.rect().contains(wanted) ? wanted : screen.rect();
    // A view of the area without copying the desktop.
    const QImage source =
        area == screen.rect()
            ? screen
            : QImage(screen.constBits() + area.y() * screen.bytesPerLine() + area.x() * 4,
                     area.width(), area.height(), screen.bytesPerLine(), screen.format());
    const int half = kWidth / 2;
    planar = cursor.image.isNull();
    if (planar) {
        // Without a cursor to blend, the colour conversion runs first and the scaling
        // on the planes: a quarter of the bytes to filter (one per pixel, chroma at
        // a quarter) instead of four per pixel.
        if (!scalePlanes(source)) return {};
    } else {
        // Blending happens in the small frame, so the caller's screen stays untouched, and it
        // comes before the conversion, which would otherwise miss the cursor.
        if (!scale(source, frame.data(), kWidth * 4)) return {};
        blendCursor(cursor, area);
        libyuv::ARGBToJ420(frame.data(), kWidth * 4, y.data(), kWidth, u.data(), half, v.data(),
                           half, kWidth, kHeight);
    }
    const unsigned char* planes[3] = {y.data(), u.data(), v.data()};
    const int strides[3] = {kWidth, half, half};
    // Goes in as the room in jpeg and comes back as the bytes written.
    unsigned long size = jpegCapacity;
    if (tjCompressFromYUVPlanes(static_cast<tjhandle>(handle), planes, kWidth, strides, kHeight,
                                TJSAMP_420, &jpeg, &size, quality, TJFLAG_NOREALLOC) != 0)
        return {};
    // Copied out, as jpeg is overwritten by the next picture.
    return QByteArray(reinterpret_cast<const char*>(jpeg), qsizetype(size));
}
