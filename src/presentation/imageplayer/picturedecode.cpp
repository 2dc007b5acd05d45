#include "presentation/imageplayer/picturedecode.h"

#include <spdlog/spdlog.h>
#include <QBuffer>
#include <QImageReader>
#include <QTransform>

namespace picturedecode {
namespace {
bool quarterTurn(int rotation) { return rotation % 90 == 0 && (rotation / 90) % 2 != 0; }
// A very long, thin picture fits as a line of no height; keep one pixel of it.
QSize atLeastOne(QSize s) { return QSize(qMax(1, s.width()), qMax(1, s.height())); }
}  // namespace

QSize fitSize(QSize picture, QSize rect) {
    const qint64 pw = picture.width(), ph = picture.height();
    if (pw <= 0 || ph <= 0) return QSize(0, 0);
    qint64 w = rect.width(), h = rect.height();
    if (h * pw < w * ph)
        w = h * pw / ph;
    else
        h = w * ph / pw;
    return QSize(int(w), int(h));
}

QImage decodeFitted(const QByteArray& bytes, int rotation, QSize area) {
    if (bytes.isEmpty() || area.isEmpty()) return {};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize announced = reader.size();
    if (announced.isValid() && qint64(announced.width()) * announced.height() > kMaxPixels) {
        spdlog::warn("image player: refused a picture of {} x {} pixels", announced.width(),
                     announced.height());
        return {};
    }
    const bool turned = rotation > 0;
    // Scale first and turn the small picture; for quarter turns the decoded size is
    // chosen so that the turned picture is exactly the fitted one.
    if (announced.isValid() && !announced.isEmpty()) {
        const QSize target = turned && quarterTurn(rotation)
                                 ? atLeastOne(fitSize(announced.transposed(), area)).transposed()
                                 : atLeastOne(fitSize(announced, area));
        if (target.width() < announced.width() || target.height() < announced.height())
            reader.setScaledSize(target);
    }
    QImage image = reader.read();
    if (image.isNull()) {
        spdlog::warn("image player: {} bytes are not a picture: {}", bytes.size(),
                     reader.errorString().toStdString());
        return {};
    }
    if (turned) {
        // The box of a picture turned by an odd angle grows with the square of its
        // longer side (a 60000 x 1 strip turned by 45 degrees covers 1.8 G pixels):
        // turn no more than a screen's side.
        const int side = qMax(area.width(), area.height());
        if (image.width() > side || image.height() > side)
            image = image.scaled(atLeastOne(fitSize(image.size(), QSize(side, side))),
                                 Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        image = image.transformed(QTransform().rotate(360 - rotation), Qt::SmoothTransformation);
    }
    const QSize fitted = fitSize(image.size(), area);
    if (fitted.isEmpty()) return {};
    if (fitted != image.size())
        image = image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}
}  // namespace picturedecode
