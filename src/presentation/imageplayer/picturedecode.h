#pragma once
// Turning picture bytes from a sender into what the image page shows: decoded at
// the size it will be shown (ratio kept), then turned. Runs on a worker thread; the
// bytes come from the network, so their announced size is checked before decoding.
#include <QByteArray>
#include <QImage>
#include <QSize>

namespace picturedecode {
// Pictures whose header announces more pixels are refused (a few bytes of PNG can
// announce gigabytes). 64 MP covers phone cameras; the decoder's own allocation
// limit bounds what one decode may take on top.
constexpr qint64 kMaxPixels = 64LL * 1000 * 1000;

// Size of a (pw, ph) picture fitted into a (rw, rh) rectangle, ratio kept; (0, 0)
// for an empty picture.
QSize fitSize(QSize picture, QSize rect);

// The picture in `bytes` fitted into `area` (ratio kept, smooth) and, when
// `rotation` > 0, turned by 360 - rotation degrees; null when the bytes are not a
// picture, announce more than kMaxPixels or `area` is empty.
QImage decodeFitted(const QByteArray& bytes, int rotation, QSize area);
}  // namespace picturedecode
