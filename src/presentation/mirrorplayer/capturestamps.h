#pragma once
// Capture-to-paint delay of a stream whose packets carry their sender's capture time
// (browser shares): the time is kept by packet sequence when the packet is queued and
// looked up when its picture is painted. Thread-safe; bounded.
#include <QMutex>
#include <array>
#include <cstdint>
#include <vector>

class CaptureStamps {
public:
    static constexpr int kKept = 64;  // packets between queueing and paint
    static constexpr int kMaxDelays = 100000;

    // captureUs: microseconds since the epoch on the sender's clock.
    void stamp(int64_t sequence, int64_t captureUs);
    // The picture of `sequence` was painted now.
    void painted(int64_t sequence);

    struct Summary {
        int count = 0;
        double p50Ms = 0, p95Ms = 0;
    };
    // The delays so far, forgotten after.
    Summary take();

private:
    QMutex mutex_;
    std::array<std::pair<int64_t, int64_t>, kKept> stamps_{};  // sequence, capture time
    std::vector<int64_t> delays_;
};
