/*
 * Encodes input into the fixed-size byte records for the sender and scales widget positions to the
 * sender's coordinates. The record builders start from zeroed bytes and fill in only the fields
 * that apply. Both mapping wrappers go through mapInto, which takes out the bars around the fitted
 * picture, and nothing here keeps state between calls.
 */
#include "presentation/mirrorplayer/mirrorinput.h"

namespace mirrorinput {

namespace {
void le16(char* p, int16_t v) {
    p[0] = char(uint16_t(v) & 0xff);
    p[1] = char(uint16_t(v) >> 8);
}
void be16(char* p, int16_t v) {
    p[0] = char(uint16_t(v) >> 8);
    p[1] = char(uint16_t(v) & 0xff);
}
void be32(char* p, uint32_t v) {
    for (int k = 0; k < 4; ++k)
        p[k] = char((v >> (24 - 8 * k)) & 0xff);
}
}  // namespace

QByteArray pointerRecord(uint8_t kind, uint8_t action, int16_t x, int16_t y, int16_t amount) {
    QByteArray r(8, '\0');
    r[0] = char(kind);
    r[1] = char(action);
    if (kind == kTouch) {
        be16(r.data() + 2, x);
        be16(r.data() + 4, y);
    } else {
        le16(r.data() + 2, x);
        le16(r.data() + 4, y);
        if (action == kScrollDown || action == kScrollUp) le16(r.data() + 6, amount);
    }
    return r;
}

QByteArray inputRecord(uint32_t code, int32_t value) {
    QByteArray r(16, '\0');
    be32(r.data(), code);
    be32(r.data() + 4, uint32_t(value));
    return r;
}

void mapInto(const Geometry& g, QPoint p, int spanX, int spanY, int32_t& x, int32_t& y) {
    const int32_t W = g.w, H = g.h, FW = g.fw, FH = g.fh;
    // For an 800 x 600 widget and a 1920 x 1080 frame, 864000 < 1152000, so vh is 450 and pad 75;
    // with spanY 1080, p.y() = 300 gives 720 - 180 = 540, the middle.
    if (W * FH < FW * H) {  // bars above and below
        if (W == 0 || FW == 0) return;
        const int32_t vh = W * FH / FW;
        if (vh == 0) return;  // a picture less than a pixel high: nothing to map onto
        const int32_t pad = (H - vh) / 2;
        x = p.x() * spanX / W;
        y = p.y() * spanY / vh - pad * spanY / vh;
    } else {  // bars left and right, or none
        if (H == 0 || FH == 0) return;
        const int32_t vw = H * FW / FH;
        if (vw == 0) return;
        const int32_t pad = (W - vw) / 2;
        x = p.x() * spanX / vw - pad * spanX / vw;
        y = p.y() * spanY / H;
    }
}

void mapPointer(const Geometry& g, QPoint p, int16_t& x, int16_t& y) {
    // Seeded with the old values, because mapInto returns without writing when there is no
    // picture.
    int32_t wx = x, wy = y;
    mapInto(g, p, 1920, 1080, wx, wy);
    x = int16_t(wx);
    y = int16_t(wy);
}

void mapAbsolute(const Geometry& g, QPoint p, int32_t& x, int32_t& y) {
    mapInto(g, p, 11000, 11000, x, y);
}

}  // namespace mirrorinput
