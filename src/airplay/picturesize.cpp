/*
 * Reads H.264 and VP9 headers just far enough to learn the declared picture size and compares it
 * with a limit. The H.264 checks split their input into NAL units, by start codes or by length
 * prefixes, and pass them to checkSps, which records a failure in the caller's Verdict and so ends
 * the walk. The VP9 check splits a superframe into frames and parses each header. The parsers must
 * consume the fields in bitstream order, since the size sits behind fields of varying length.
 */
#include "airplay/picturesize.h"

#include <algorithm>

#include "airplay/nalbits.h"

namespace picture {

using codecbits::BitReader;

// Both sides are bounded separately: against 1920x1088, 1088x1920 fits, but 1200x1200 does not,
// although it has fewer pixels.
bool fits(const Limit& limit, int64_t width, int64_t height) {
    if (width <= 0 || height <= 0) return false;
    return std::max(width, height) <= limit.longSide && std::min(width, height) <= limit.shortSide;
}

namespace {
constexpr int kNalSps = 7;

// The list values are dropped, but they have to be tracked to know how many codes to read. With
// last at 8, a delta of -8 makes next 0, and no further delta is read for the rest of the list.
bool skipScalingList(BitReader& r, int size) {
    int64_t last = 8, next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) {
            int64_t delta = 0;
            if (!r.se(&delta)) return false;
            next = (last + delta + 256) % 256;
        }
        if (next != 0) last = next;
    }
    return true;
}

// Profiles whose SPS carries chroma, bit-depth and scaling fields. If one were missing here, those
// bits would be read as the fields that follow and give a wrong size.
bool highProfile(int64_t profile) {
    switch (profile) {
        case 100:
        case 110:
        case 122:
        case 244:
        case 44:
        case 83:
        case 86:
        case 118:
        case 128:
        case 138:
        case 139:
        case 134:
        case 135:
            return true;
        default:
            return false;
    }
}

// Units of other types and empty units leave the verdict alone; an SPS that can't be parsed is
// refused, not skipped.
void checkSps(const Limit& limit, const uint8_t* nal, int n, Verdict* v) {
    if (!v->ok || n < 1 || (nal[0] & 0x1f) != kNalSps) return;
    int64_t w = 0, h = 0;
    if (!h264SpsSize(nal, n, &w, &h)) {
        *v = Verdict{false, 0, 0};
    } else if (!fits(limit, w, h)) {
        *v = Verdict{false, w, h};
    }
}

void checkAnnexB(const Limit& limit, const uint8_t* p, int n, Verdict* v) {
    for (int i = 0; i + 3 <= n && v->ok; ++i) {
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
        int end = i + 3;
        // A unit ends before the next 00 00 01 or 00 00 00. A four-byte start code is thus cut at
        // its first zero and found again one byte later.
        while (end + 2 < n && !(p[end] == 0 && p[end + 1] == 0 && p[end + 2] <= 1))
            ++end;
        if (end + 2 >= n) end = n;
        checkSps(limit, p + i + 3, end - (i + 3), v);
        // The loop's increment lands on end, where the next start code may begin.
        i = end - 1;
    }
}
}  // namespace

// The outputs are written only on success.
bool h264SpsSize(const uint8_t* nal, int n, int64_t* width, int64_t* height) {
    if (n < 4) return false;
    BitReader r(nal + 1, n - 1);
    const int64_t profile = r.bits(8);
    if (profile < 0 || r.bits(16) < 0 || r.ue() < 0) return false;  // flags, level, id
    if (highProfile(profile)) {
        const int64_t chroma = r.ue();
        if (chroma < 0 || chroma > 3) return false;
        if (chroma == 3 && r.bit() < 0) return false;
        if (r.ue() < 0 || r.ue() < 0 || r.bit() < 0) return false;  // bit depths, bypass
        const int matrix = r.bit();
        if (matrix < 0) return false;
        if (matrix) {
            // The first six lists have 16 entries and the others 64; chroma format 3 carries
            // twelve lists instead of eight.
            for (int i = 0; i < (chroma != 3 ? 8 : 12); ++i) {
                const int present = r.bit();
                if (present < 0) return false;
                if (present && !skipScalingList(r, i < 6 ? 16 : 64)) return false;
            }
        }
    }
    if (r.ue() < 0) return false;  // log2_max_frame_num_minus4
    // A failed read gives -1, which ends in the last branch and is refused.
    const int64_t pocType = r.ue();
    if (pocType == 0) {
        if (r.ue() < 0) return false;
    } else if (pocType == 1) {
        int64_t s = 0;
        if (r.bit() < 0 || !r.se(&s) || !r.se(&s)) return false;
        const int64_t cycle = r.ue();
        if (cycle < 0 || cycle > 255) return false;
        for (int64_t k = 0; k < cycle; ++k)
            if (!r.se(&s)) return false;
    } else if (pocType != 2) {
        return false;
    }
    if (r.ue() < 0 || r.bit() < 0) return false;  // max_num_ref_frames, gaps allowed
    const int64_t widthMbs = r.ue();
    const int64_t heightUnits = r.ue();
    const int frameMbsOnly = r.bit();
    // Sizes count 16-pixel macroblocks, less one: 119 and 67 with frameMbsOnly 1 give 1920x1088.
    // With frameMbsOnly 0 the height units count double, so 33 also gives 1088. Cropping is not
    // read, so this is the coded size.
    if (widthMbs < 0 || heightUnits < 0 || frameMbsOnly < 0) return false;
    *width = (widthMbs + 1) * 16;
    *height = (heightUnits + 1) * 16 * (2 - frameMbsOnly);
    return true;
}

Verdict checkH264(const Limit& limit, const uint8_t* p, int n, int lengthSize) {
    Verdict v;
    if (lengthSize == 0) {
        checkAnnexB(limit, p, n, &v);
        return v;
    }
    int i = 0;
    // Trailing bytes too few for a length field end the walk. A zero length is passed over as an
    // empty unit.
    while (v.ok && i + lengthSize <= n) {
        uint32_t len = 0;
        for (int k = 0; k < lengthSize; ++k)
            len = len << 8 | p[i + k];
        i += lengthSize;
        if (len > uint32_t(n - i)) len = uint32_t(n - i);  // a cut unit is still looked at
        checkSps(limit, p + i, int(len), &v);
        i += int(len);
    }
    return v;
}

Verdict checkH264Config(const Limit& limit, const uint8_t* p, int n) {
    Verdict v;
    // An avcC record starts with version 1, while an Annex-B start code starts with 0.
    if (n < 1 || p[0] != 1) {
        checkAnnexB(limit, p, n, &v);
        return v;
    }
    // avcC: version, profile, compatibility, level, length size, then the SPS count
    // (low 5 bits) and each SPS behind a 16-bit length.
    if (n < 6) return v;
    const int count = p[5] & 0x1f;
    int i = 6;
    for (int k = 0; k < count && v.ok && i + 2 <= n; ++k) {
        int len = p[i] << 8 | p[i + 1];
        i += 2;
        len = std::min(len, n - i);
        checkSps(limit, p + i, len, &v);
        i += len;
    }
    return v;
}

namespace {
constexpr int64_t kVp9Sync = 0x498342;
constexpr int kVp9Srgb = 7;

// Only the bits consumed matter, as the size follows directly in a key frame. Profile 0 takes 4
// bits and profile 1 takes 7, or 3 and 4 when the colour space is sRGB.
bool vp9ColourConfig(BitReader& r, int profile) {
    if (profile >= 2 && r.bit() < 0) return false;
    const int64_t space = r.bits(3);
    if (space < 0) return false;
    if (space != kVp9Srgb) {
        if (r.bit() < 0) return false;
        if ((profile == 1 || profile == 3) && r.bits(3) < 0) return false;
    } else if ((profile == 1 || profile == 3) && r.bit() < 0) {
        return false;
    }
    return true;
}

// Each side is stored less one, so 1919 means 1920 and zero can't be expressed.
bool vp9Size(BitReader& r, int64_t* width, int64_t* height) {
    const int64_t w = r.bits(16), h = r.bits(16);
    if (w < 0 || h < 0) return false;
    *width = w + 1;
    *height = h + 1;
    return true;
}
}  // namespace

// bad starts out true, so an early return counts as unreadable unless its path clears it first.
bool vp9FrameSize(const uint8_t* p, int n, int64_t* width, int64_t* height, bool* bad) {
    *bad = true;
    BitReader r(p, n, false);
    if (r.bits(2) != 2) return false;  // frame marker
    const int low = r.bit(), high = r.bit();
    if (low < 0 || high < 0) return false;
    // The low bit comes first: the bits 1, 0 mean profile 1, not 2.
    const int profile = high << 1 | low;
    if (profile == 3 && r.bit() < 0) return false;
    const int showExisting = r.bit();
    if (showExisting < 0) return false;
    if (showExisting) {
        *bad = false;
        return false;
    }
    const int frameType = r.bit(), showFrame = r.bit(), errorResilient = r.bit();
    if (frameType < 0 || showFrame < 0 || errorResilient < 0) return false;
    if (frameType == 0) {  // key frame
        if (r.bits(24) != kVp9Sync || !vp9ColourConfig(r, profile)) return false;
        if (!vp9Size(r, width, height)) return false;
        *bad = false;
        return true;
    }
    // The intra-only bit is present only for frames that are not shown.
    const int intraOnly = showFrame ? 0 : r.bit();
    if (intraOnly < 0) return false;
    if (!errorResilient && r.bits(2) < 0) return false;  // reset_frame_context
    if (intraOnly) {
        if (r.bits(24) != kVp9Sync) return false;
        // Profile 0 has no colour fields in an intra-only frame.
        if (profile > 0 && !vp9ColourConfig(r, profile)) return false;
        if (r.bits(8) < 0 || !vp9Size(r, width, height)) return false;
        *bad = false;
        return true;
    }
    if (r.bits(8) < 0) return false;  // refresh_frame_flags
    for (int k = 0; k < 3; ++k)
        if (r.bits(4) < 0) return false;  // ref_frame_idx, sign bias
    // The first set bit ends the search; an explicit size follows only when all three are clear.
    for (int k = 0; k < 3; ++k) {
        const int found = r.bit();
        if (found < 0) return false;
        if (found) {  // the size of a reference, which was checked when it came
            *bad = false;
            return false;
        }
    }
    if (!vp9Size(r, width, height)) return false;
    *bad = false;
    return true;
}

Verdict checkVp9(const Limit& limit, const uint8_t* p, int n) {
    Verdict v;
    // A readable frame without a size of its own leaves the verdict unchanged.
    auto one = [&](const uint8_t* f, int len) {
        int64_t w = 0, h = 0;
        bool bad = false;
        const bool sized = vp9FrameSize(f, len, &w, &h, &bad);
        if (bad) {
            v = Verdict{false, 0, 0};
        } else if (sized && !fits(limit, w, h)) {
            v = Verdict{false, w, h};
        }
    };
    if (n < 1) return Verdict{false, 0, 0};
    // A superframe ends in an index: marker 110xxxxx with the frame count and the
    // size width, the frame sizes (little-endian), the marker again.
    const uint8_t marker = p[n - 1];
    if ((marker & 0xe0) == 0xc0) {
        // Marker 0xC9 means 2 frames with 2-byte sizes, so the index takes 2 + 2 * 2 = 6 bytes.
        const int frames = (marker & 7) + 1, bytes = ((marker >> 3) & 3) + 1;
        const int index = 2 + bytes * frames;
        // Without the same marker at the index's start, the packet is checked as a single frame.
        if (n >= index && p[n - index] == marker) {
            int offset = 0;
            for (int k = 0; k < frames && v.ok; ++k) {
                int64_t size = 0;
                for (int b = 0; b < bytes; ++b)
                    size |= int64_t(p[n - index + 1 + k * bytes + b]) << (8 * b);
                // Sizes may take four bytes, so the comparison is made in 64 bits. It keeps each
                // frame in front of the index and makes the casts to int below lossless.
                if (size > n - index - offset) return Verdict{false, 0, 0};
                one(p + offset, int(size));
                offset += int(size);
            }
            return v;
        }
    }
    one(p, n);
    return v;
}

}  // namespace picture
