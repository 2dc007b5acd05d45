/*
 * Turns a decoded frame into a small JPEG at most once per interval and keeps the latest for
 * readers. Scaling and encoding run before mutex_ is taken, so jpeg and clear wait only for a
 * brief assignment.
 */
#include "presentation/mirrorplayer/thumbnailtap.h"

#include <QBuffer>
#include <QImage>

#include "presentation/mirrorplayer/frameconverter.h"
#include "presentation/mirrorplayer/mirrorvideowidget.h"

ThumbnailTap::ThumbnailTap() : converter_(std::make_unique<FrameConverter>()) {}

ThumbnailTap::~ThumbnailTap() = default;

void ThumbnailTap::offer(const mirror::VideoFrame& frame) {
    if (!frame.isValid()) return;
    if (last_.isValid() && last_.elapsed() < kIntervalMs) return;
    // Restarted before the work, so a failed conversion also waits out the interval, and the
    // former thumbnail stays.
    last_.start();
    const QRect fit = MirrorVideoWidget::fitRect(kWidth, kHeight, frame.width(), frame.height());
    QImage small;
    if (fit.isEmpty() || !converter_->convert(frame.avFrame(), fit.size(), small)) return;
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    if (!small.save(&buffer, "JPEG", 70)) return;
    QMutexLocker lock(&mutex_);
    jpeg_ = out;
}

QByteArray ThumbnailTap::jpeg() const {
    QMutexLocker lock(&mutex_);
    return jpeg_;
}

void ThumbnailTap::clear() {
    QMutexLocker lock(&mutex_);
    jpeg_.clear();
}
