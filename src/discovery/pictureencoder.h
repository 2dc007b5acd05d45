#pragma once
// Screen picture to JPEG for the senders: the grabbed desktop is box-scaled to
// 960 x 540 and turned into JPEG's YCbCr in SIMD code (libyuv), the cursor is blended
// into the small picture, and libjpeg-turbo encodes the planes directly, so it does
// no colour conversion of its own. Without a cursor to blend (the compositor drew it
// into the frame) the conversion comes first and the planes are scaled. Every buffer
// is kept for the next picture. One encoder per thread.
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
    // `source` to full-size planes, those scaled into y, u and v.
    bool scalePlanes(const QImage& source);

    void* handle = nullptr;
    std::vector<uchar> frame;  // RGB32, kWidth x kHeight
    std::vector<uchar> y, u, v;
    std::vector<uchar> fullY, fullU, fullV;  // the source's planes before scaling
    bool planar = false;                     // the last encode scaled planes
    unsigned char* jpeg = nullptr;           // libjpeg-turbo's buffer, reused
    unsigned long jpegCapacity = 0;
};
