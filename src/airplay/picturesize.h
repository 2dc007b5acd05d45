#pragma once
// The picture size a stream declares, read from the coded headers before the bytes
// reach the codec: libavcodec sizes its tables and frame pool from whatever a header
// says, so a share declaring 12288x12288 would cost gigabytes before one pixel is
// decoded. Sizes are compared orientation-free (portrait phones send 1080x1920).
#include <cstdint>

namespace picture {

struct Limit {
    int longSide = 0;
    int shortSide = 0;
    int64_t pixels() const { return int64_t(longSide) * shortSide; }
};

// Mirroring senders send at most 4K UHD-ish 4096x2304; the share page at most
// 1920x1080, coded as 1920x1088.
inline constexpr Limit kMirror{4096, 2304};
inline constexpr Limit kShare{1920, 1088};

bool fits(const Limit& limit, int64_t width, int64_t height);

struct Verdict {
    bool ok = true;  // nothing declared beyond the limit, and every header was readable
    int64_t width = 0, height = 0;  // the offending size (0 x 0: a header that can't be read)
};

// Coded size of an H.264 SPS NAL unit (header byte first); false when unreadable.
bool h264SpsSize(const uint8_t* nal, int n, int64_t* width, int64_t* height);
// Every SPS in H.264 data: Annex B (lengthSize 0) or NAL units behind big-endian
// lengths of lengthSize bytes.
Verdict checkH264(const Limit& limit, const uint8_t* p, int n, int lengthSize);
// Every SPS of an avcC record, or of Annex-B configuration bytes.
Verdict checkH264Config(const Limit& limit, const uint8_t* p, int n);
// Size written in a VP9 frame's uncompressed header (key, intra-only, or inter frame
// not sized from a reference); false when the frame states none. `bad` is set when
// the header can't be read.
bool vp9FrameSize(const uint8_t* p, int n, int64_t* width, int64_t* height, bool* bad);
// Every frame of a VP9 packet (a superframe's frames each).
Verdict checkVp9(const Limit& limit, const uint8_t* p, int n);

}  // namespace picture
