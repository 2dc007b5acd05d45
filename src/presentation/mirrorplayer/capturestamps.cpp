/*
 * Measures the delay from capture to paint: stamp() files a capture time in a ring slot chosen by
 * sequence, painted() turns it into a delay, and take() summarises the delays and empties the
 * list.
 */
#include "presentation/mirrorplayer/capturestamps.h"

#include <QDateTime>
#include <QMutexLocker>
#include <algorithm>

void CaptureStamps::stamp(int64_t sequence, int64_t captureUs) {
    if (sequence < 0 || captureUs <= 0) return;
    QMutexLocker lock(&mutex_);
    stamps_[size_t(sequence % kKept)] = {sequence, captureUs};
}

void CaptureStamps::painted(int64_t sequence) {
    if (sequence < 0) return;
    const int64_t now = QDateTime::currentMSecsSinceEpoch() * 1000;
    QMutexLocker lock(&mutex_);
    auto& s = stamps_[size_t(sequence % kKept)];
    // Stamping sequence 70 overwrites slot 6, so a late paint of sequence 6 adds nothing.
    if (s.first != sequence || s.second <= 0) return;
    if (delays_.size() < size_t(kMaxDelays)) delays_.push_back(now - s.second);
    s.second = 0;  // a picture painted again (a refit) is not counted twice
}

CaptureStamps::Summary CaptureStamps::take() {
    QMutexLocker lock(&mutex_);
    Summary sum;
    if (delays_.empty()) return sum;
    std::sort(delays_.begin(), delays_.end());
    sum.count = int(delays_.size());
    sum.p50Ms = double(delays_[delays_.size() / 2]) / 1000.0;
    // With 20 delays this is index 19, the largest.
    sum.p95Ms = double(delays_[delays_.size() * 95 / 100]) / 1000.0;
    delays_.clear();
    return sum;
}
