/*
 * Keeps events in two fixed rings, one of time buckets and one of single samples. Adding
 * overwrites the oldest slot, and readers recognise stale entries by the bucket index or time
 * stored with them, so nothing has to be expired.
 */
#include "stats/slidingwindow.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace stats {

int64_t nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void BucketWindow::add(int64_t nowUs, int64_t amount) {
    if (nowUs < 0) return;
    const int64_t index = nowUs / kBucketUs;
    // Buckets 6 and 70 share slot 6; the stored index tells them apart.
    Bucket& b = buckets_[size_t(index % kBuckets)];
    if (b.index != index) b = Bucket{index, 0, 0};  // a slot of an older lap is reused
    ++b.count;
    b.sum += amount;
}

BucketWindow::Totals BucketWindow::last(int64_t nowUs, int64_t spanUs) const {
    Totals t;
    if (nowUs < 0) return t;
    const int64_t current = nowUs / kBucketUs;
    // The bucket still filling takes one slot, so at most 63 finished ones can be read.
    const int64_t n = std::min<int64_t>(spanUs / kBucketUs, kBuckets - 1);
    for (int64_t i = 1; i <= n; ++i) {
        const int64_t index = current - i;
        if (index < 0) break;
        const Bucket& b = buckets_[size_t(index % kBuckets)];
        if (b.index != index) continue;  // nothing happened then
        t.count += b.count;
        t.sum += b.sum;
    }
    return t;
}

void BucketWindow::clear() { buckets_.fill(Bucket{}); }

void SampleWindow::add(int64_t nowUs, int64_t value) {
    samples_[size_t(next_)] = Sample{nowUs, value};
    next_ = (next_ + 1) % kCapacity;
    size_ = std::min(size_ + 1, kCapacity);
}

SampleWindow::Percentiles SampleWindow::percentiles(int64_t nowUs, int64_t spanUs) const {
    std::vector<int64_t> values;
    values.reserve(size_t(size_));
    for (int i = 0; i < size_; ++i) {
        const Sample& s = samples_[size_t(i)];
        if (s.at > nowUs - spanUs && s.at <= nowUs) values.push_back(s.value);
    }
    Percentiles p;
    p.count = int(values.size());
    if (values.empty()) return p;
    // Rank ceil(p/100 * n), counted from 1.
    auto rank = [n = values.size()](size_t percent) { return (percent * n + 99) / 100 - 1; };
    const size_t r50 = rank(50), r95 = rank(95);
    std::nth_element(values.begin(), values.begin() + long(r50), values.end());
    p.p50 = values[r50];
    // Everything past r50 is at least p50: the 95th is among them.
    std::nth_element(values.begin() + long(r50), values.begin() + long(r95), values.end());
    p.p95 = values[r95];
    return p;
}

// The old samples stay in the array, but a size of 0 hides them from percentiles().
void SampleWindow::clear() {
    next_ = 0;
    size_ = 0;
}

}  // namespace stats
