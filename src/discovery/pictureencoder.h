#pragma once
// Screen picture to JPEG for the senders: the grabbed desktop is box-scaled to
// 960 x 540 and turned into JPEG's YCbCr in SIMD code (libyuv), the cursor is blended
// into the small picture, and libjpeg-turbo encodes the planes directly, so it does
// no colour conversion of its own. Every buffer is kept for the next picture. One
// encoder per thread.
#include <QByteArray>
#include <QImage>
#include <QRect>
#include <vector>

#include "discovery/screengrabber.h"

class PictureEncoder {
public:
    static constexpr int kWidth = 960;
    static constexpr int kHeight = 540;

    PictureEncoder();
    ~PictureEncoder();
    PictureEncoder(const PictureEncoder&) = delete;
    PictureEncoder& operator=(const PictureEncoder&) = delete;

    // `screen` is the whole desktop; `area` (desktop coordinates) the part sent, the
    // whole of it when empty or outside. Empty on failure.
    QByteArray encode(const QImage& screen, const QRect& area, const CursorPicture& cursor,
                      int quality);
    // The 960 x 540 RGB32 frame of the last encode (scaled, with the cursor).
    QImage lastFrame() const;

    // Box-scales `source` (RGB32 or ARGB32) to `target` pixels of `stride` bytes.
    static bool scale(const QImage& source, uchar* target, int stride);

private:
    void blendCursor(const CursorPicture& cursor, const QRect& area);

    void* handle = nullptr;
    std::vector<uchar> frame;  // RGB32, kWidth x kHeight
    std::vector<uchar> y, u, v;
    unsigned char* jpeg = nullptr;  // libjpeg-turbo's buffer, reused
    unsigned long jpegCapacity = 0;
};
