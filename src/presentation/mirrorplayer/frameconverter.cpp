/*
 * Turns a decoded frame into 32-bit RGB at the requested size. convert() rejects empty frames and
 * sizes, then sends planar 4:2:0 to libyuv and other formats to swscale. Both paths get their
 * output image through prepare(), which replaces one that has the wrong size or format or is
 * shared. The scratch vectors and the swscale context persist between calls, so repeated
 * conversions at the same sizes reuse them.
 */
#include "presentation/mirrorplayer/frameconverter.h"

#include <libyuv.h>

#include "presentation/mirrorplayer/picturebuffers.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {
bool isYuv420(int format) { return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P; }
}  // namespace

bool FrameConverter::prepare(QImage& out, QSize size) {
    // A shared image would be copied by the first write: take another one instead.
    if (out.size() != size || out.format() != QImage::Format_RGB32 || !out.isDetached())
        out = buffers_ ? buffers_->image(size) : QImage(size, QImage::Format_RGB32);
    // A null image means no memory was obtained; both callers then return false before touching
    // its bits.
    return !out.isNull();
}

FrameConverter::~FrameConverter() { sws_freeContext(sws_); }

bool FrameConverter::isSupported(int avPixelFormat) {
    return isYuv420(avPixelFormat) || sws_isSupportedInput(AVPixelFormat(avPixelFormat)) > 0;
}

bool FrameConverter::convert(const AVFrame* f, QSize size, QImage& out) {
    if (!f || f->width <= 0 || f->height <= 0 || size.isEmpty()) return false;
    return isYuv420(f->format) ? convertYuv420(f, size, out) : convertOther(f, size, out);
}

bool FrameConverter::convertYuv420(const AVFrame* f, QSize size, QImage& out) {
    if (!prepare(out, size)) return false;
    const uint8_t* y = f->data[0];
    const uint8_t* u = f->data[1];
    const uint8_t* v = f->data[2];
    int sy = f->linesize[0], su = f->linesize[1], sv = f->linesize[2];
    const int w = size.width(), h = size.height();
    // Limited-range BT.601 like swscale's default; the J variant is full range.
    const auto toArgb = f->format == AV_PIX_FMT_YUVJ420P ? libyuv::J420ToARGB : libyuv::I420ToARGB;
    if (w == f->width && h == f->height)
        return toArgb(y, sy, u, su, v, sv, out.bits(), int(out.bytesPerLine()), w, h) == 0;
    // Pixel counts decide, not the sides: 640 x 480 to 1000 x 400 counts as enlarging (400000
    // against 307200) although the height shrinks. The 64-bit products cannot overflow as int ones
    // could.
    if (qint64(w) * h > qint64(f->width) * f->height) {
        // Enlarging: colour is converted for the fewer source pixels, and one bilinear
        // pass over 32-bit pixels costs about half of scaling three planes apart.
        const size_t stride = size_t(f->width) * 4;
        argb_.resize(stride * size_t(f->height));
        if (toArgb(y, sy, u, su, v, sv, argb_.data(), int(stride), f->width, f->height) != 0)
            return false;
        return libyuv::ARGBScale(argb_.data(), int(stride), f->width, f->height, out.bits(),
                                 int(out.bytesPerLine()), w, h, libyuv::kFilterBilinear) == 0;
    }
    // Shrinking: scaled in YUV first, so fewer pixels are converted.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    // One block holds all three planes without padding, so the strides below are simply w and cw.
    // Chroma sides round up to cover an odd last column or row: 101 x 51 needs 51 x 26 per chroma
    // plane, 7803 bytes in total.
    scaled_.resize(size_t(w) * size_t(h) + 2 * size_t(cw) * size_t(ch));
    uint8_t* dy = scaled_.data();
    uint8_t* du = dy + size_t(w) * size_t(h);
    uint8_t* dv = du + size_t(cw) * size_t(ch);
    if (libyuv::I420Scale(y, sy, u, su, v, sv, f->width, f->height, dy, w, du, cw, dv, cw, w, h,
                          libyuv::kFilterBilinear) != 0)
        return false;
    return toArgb(dy, w, du, cw, dv, cw, out.bits(), int(out.bytesPerLine()), w, h) == 0;
}

bool FrameConverter::convertOther(const AVFrame* f, QSize size, QImage& out) {
    // Returns the same context while the parameters match, otherwise frees it and makes a new one.
    // The result must therefore replace the member even when it is null, or the destructor would
    // free a stale pointer.
    sws_ = sws_getCachedContext(sws_, f->width, f->height, AVPixelFormat(f->format), size.width(),
                                size.height(), AV_PIX_FMT_RGB32, SWS_FAST_BILINEAR, nullptr,
                                nullptr, nullptr);
    if (!sws_ || !prepare(out, size)) return false;
    // RGB32 is packed into a single plane, so the other three pointers and strides stay empty.
    uint8_t* dst[4] = {out.bits(), nullptr, nullptr, nullptr};
    int dstStride[4] = {int(out.bytesPerLine()), 0, 0, 0};
    sws_scale(sws_, f->data, f->linesize, 0, f->height, dst, dstStride);
    return true;
}
