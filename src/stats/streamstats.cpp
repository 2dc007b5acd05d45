/*
 * Counts what happens to one window's frames and turns the counts into per-second rates, a mean
 * decode time and arrival-to-paint percentiles. Frame events are stamped with clock_ and added to
 * sliding windows under mutex_; snapshot() reads these against a single time. received() notes a
 * frame's arrival by its sequence and shown() looks it up, so a latency sample needs both calls
 * with the same number.
 */
#include "stats/streamstats.h"

#include <QMutexLocker>

namespace stats {

StreamStats::StreamStats(QString key, Clock clock)
    : key_(std::move(key)), clock_(std::move(clock)) {
    resetLocked();
}

// Callers hold mutex_; the constructor needs no lock, as no other thread has the object yet.
// kind_, codec_, open_ and openedUs_ are left to the caller.
void StreamStats::resetLocked() {
    for (BucketWindow* w : {&received_, &refused_, &decoded_, &superseded_, &shown_, &lost_})
        w->clear();
    latency_.clear();
    // -1 marks a slot as empty. Zeros would make frame 0 match an arrival that never happened.
    arrivals_.fill({-1, 0});
    width_ = height_ = 0;
    audioBufferMs_ = -1;
    audioDropouts_ = 0;
}

void StreamStats::open(const QString& kind, const QString& codec) {
    const int64_t now = clock_();
    QMutexLocker lock(&mutex_);
    resetLocked();
    open_ = true;
    kind_ = kind;
    codec_ = codec;
    openedUs_ = now;
}

void StreamStats::resume(const QString& kind) {
    const int64_t now = clock_();
    QMutexLocker lock(&mutex_);
    if (open_ && kind_ == kind) return;
    const bool same = kind == kind_;
    // Copied out before resetLocked(), which zeroes the picture size.
    const QString codec = same ? codec_ : QString();
    const int width = same ? width_ : 0, height = same ? height_ : 0;
    resetLocked();
    open_ = true;
    kind_ = kind;
    codec_ = codec;
    width_ = width;
    height_ = height;
    openedUs_ = now;
}

// The counts stay, and so do kind, codec and size, which a later resume() of the same kind takes
// over.
void StreamStats::close() {
    QMutexLocker lock(&mutex_);
    open_ = false;
}

bool StreamStats::isOpen() const {
    QMutexLocker lock(&mutex_);
    return open_;
}

void StreamStats::received(int64_t sequence, qint64 bytes) {
    const int64_t now = clock_();
    QMutexLocker lock(&mutex_);
    received_.add(now, bytes);
    // A ring of kArrivalsKept slots: frame 70 goes to slot 6 and overwrites frame 6, whose paint
    // can then no longer be timed.
    if (sequence >= 0) arrivals_[size_t(sequence % kArrivalsKept)] = {sequence, now};
}

void StreamStats::refused() {
    const int64_t now = clock_();
    QMutexLocker lock(&mutex_);
    refused_.add(now);
}

void StreamStats::decoded(int64_t decodeUs, int width, int height) {
    const int64_t now = clock_();
    QMutexLocker lock(&mutex_);
    decoded_.add(now, decodeUs);
    width_ = width;
    height_ = height;
}

void StreamStats::superseded() {
    const int64_t now = clock_();
    QMutexLocker lock(&mutex_);
    superseded_.add(now);
}

void StreamStats::shown(int64_t sequence) {
    if (sequence < 0) return;
    const int64_t now = clock_();
    QMutexLocker lock(&mutex_);
    shown_.add(now);
    auto& arrival = arrivals_[size_t(sequence % kArrivalsKept)];
    if (arrival.first != sequence) return;  // too old to be matched
    latency_.add(now, now - arrival.second);
    arrival.first = -1;  // painted again (a refit) is not painted anew
}

void StreamStats::lost() {
    const int64_t now = clock_();
    QMutexLocker lock(&mutex_);
    lost_.add(now);
}

void StreamStats::setPicture(const QString& codec, int width, int height) {
    QMutexLocker lock(&mutex_);
    if (!codec.isEmpty()) codec_ = codec;
    width_ = width;
    height_ = height;
}

void StreamStats::audio(int bufferMs, qint64 dropouts) {
    QMutexLocker lock(&mutex_);
    audioBufferMs_ = bufferMs;
    audioDropouts_ = dropouts;
}

WindowStats StreamStats::snapshot() const {
    const int64_t now = clock_();
    QMutexLocker lock(&mutex_);
    WindowStats s;
    s.key = key_;
    s.kind = kind_;
    s.codec = codec_;
    s.width = width_;
    s.height = height_;
    const double seconds = double(kRateSpanUs) / 1e6;
    auto rate = [&](const BucketWindow& w) {
        return double(w.last(now, kRateSpanUs).count) / seconds;
    };
    const BucketWindow::Totals in = received_.last(now, kRateSpanUs);
    s.receivedFps = double(in.count) / seconds;
    // Bytes to kilobits: 125000 bytes in the one-second span give 1000 kbps.
    s.bitrateKbps = double(in.sum) * 8.0 / 1000.0 / seconds;
    const BucketWindow::Totals dec = decoded_.last(now, kRateSpanUs);
    s.decodedFps = double(dec.count) / seconds;
    // The sum holds microseconds: 3 pictures with 12000 in all give 4.0 ms. With no picture there
    // is no mean, hence -1.
    s.decodeMs = dec.count > 0 ? double(dec.sum) / double(dec.count) / 1000.0 : -1;
    s.shownFps = rate(shown_);
    s.droppedFps = rate(refused_) + rate(superseded_) + rate(lost_);
    const SampleWindow::Percentiles p = latency_.percentiles(now, kLatencySpanUs);
    s.latencySamples = p.count;
    // Without samples the percentiles keep their default of -1.
    if (p.count > 0) {
        s.latencyP50Ms = double(p.p50) / 1000.0;
        s.latencyP95Ms = double(p.p95) / 1000.0;
    }
    s.audioBufferMs = audioBufferMs_;
    s.audioDropouts = audioDropouts_;
    s.ageMs = open_ ? (now - openedUs_) / 1000 : 0;
    return s;
}

}  // namespace stats
