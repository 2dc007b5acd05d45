#pragma once
// The two sliding windows the per-window figures are made of: counts and sums of
// events in fixed time buckets (rates, means), and timed samples (percentiles). Both
// are bounded and allocate nothing per event. Not thread-safe: the owner serialises.
#include <array>
#include <cstdint>

namespace stats {

// Microseconds of a monotonic clock: the time base of every figure.
int64_t nowUs();

class BucketWindow {
public:
    static constexpr int64_t kBucketUs = 100000;  // 100 ms
    static constexpr int kBuckets = 64;           // 6.4 s of history

    struct Totals {
        int64_t count = 0;
        int64_t sum = 0;
    };

    // One event at `nowUs`, carrying `amount` (bytes, microseconds, ...).
    void add(int64_t nowUs, int64_t amount = 0);
    // The events of the `spanUs` (whole buckets) before the bucket `nowUs` falls in: a
    // span that ends at most one bucket ago and never holds a bucket still filling.
    Totals last(int64_t nowUs, int64_t spanUs) const;
    void clear();

private:
    struct Bucket {
        int64_t index = -1;  // which bucket of the clock this slot holds now
        int64_t count = 0;
        int64_t sum = 0;
    };
    std::array<Bucket, kBuckets> buckets_{};
};

class SampleWindow {
public:
    // Past this many samples the oldest go first: 5 s of pictures at 200 per second.
    static constexpr int kCapacity = 1024;

    struct Percentiles {
        int count = 0;  // samples in the span
        int64_t p50 = -1, p95 = -1;
    };

    void add(int64_t nowUs, int64_t value);
    // Nearest-rank percentiles of the samples taken in the last `spanUs`: the p-th is
    // the smallest sample with at least p % of the samples at or below it.
    Percentiles percentiles(int64_t nowUs, int64_t spanUs) const;
    void clear();

private:
    struct Sample {
        int64_t at = 0;
        int64_t value = 0;
    };
    std::array<Sample, kCapacity> samples_{};
    int next_ = 0;
    int size_ = 0;
};

}  // namespace stats
