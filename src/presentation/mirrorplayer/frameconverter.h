#pragma once
// Colour conversion of one decoded mirror picture into the 32-bit RGB image that is
// painted, at the size it is painted. YUV 4:2:0 takes libyuv's SIMD paths: a picture
// that shrinks is scaled in YUV first (fewer pixels to convert), one that grows is
// converted first and then scaled as 32-bit pixels; other formats go through swscale.
// Buffers are kept between calls, so the steady state allocates nothing. One thread at
// a time per converter.
#include <QImage>
#include <QSize>
#include <cstdint>
#include <memory>
#include <vector>

struct AVFrame;
struct SwsContext;
class PictureBuffers;

class FrameConverter {
public:
    FrameConverter() = default;
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // Images of a new size come from `buffers` (fresh memory without).
    void setBuffers(std::shared_ptr<PictureBuffers> buffers) { buffers_ = std::move(buffers); }

    static bool isSupported(int avPixelFormat);
    // Writes `f` at `size` into `out` (reallocated only when its size or format
    // differ). False when the frame cannot be converted.
    bool convert(const AVFrame* f, QSize size, QImage& out);

private:
    bool convertYuv420(const AVFrame* f, QSize size, QImage& out);
    bool convertOther(const AVFrame* f, QSize size, QImage& out);
    bool prepare(QImage& out, QSize size);

    std::shared_ptr<PictureBuffers> buffers_;
    SwsContext* sws_ = nullptr;
    std::vector<uint8_t> scaled_;  // Y, U and V planes at the painted size
    std::vector<uint8_t> argb_;    // 32-bit pixels at the picture's own size
};
