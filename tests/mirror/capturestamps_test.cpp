// Capture-to-paint figures: a painted picture counts once, with the capture time of
// its own packet; pictures of unknown or overwritten packets are not counted.
#include "presentation/mirrorplayer/capturestamps.h"

#include <gtest/gtest.h>

#include <QDateTime>

namespace {
int64_t nowUs() { return QDateTime::currentMSecsSinceEpoch() * 1000; }
}  // namespace

TEST(CaptureStamps, EachPaintedPictureCountsOnceWithItsOwnCaptureTime) {
    CaptureStamps s;
    const int64_t now = nowUs();
    // Sequence -> captured this long ago (ms).
    for (int64_t seq = 0; seq < 20; ++seq)
        s.stamp(seq, now - (seq + 1) * 10000);
    for (int64_t seq = 0; seq < 20; ++seq)
        s.painted(seq);
    s.painted(3);   // painted again (refit): not counted twice
    s.painted(99);  // never stamped
    const CaptureStamps::Summary sum = s.take();
    EXPECT_EQ(sum.count, 20);
    // Delays 10..200 ms (plus the test's own time): median 110 ms, p95 200 ms.
    EXPECT_NEAR(sum.p50Ms, 110, 9);
    EXPECT_NEAR(sum.p95Ms, 200, 9);
    EXPECT_EQ(s.take().count, 0);
}

TEST(CaptureStamps, OverwrittenAndUnstampedPacketsAreNotCounted) {
    CaptureStamps s;
    s.stamp(1, nowUs());
    s.stamp(1 + CaptureStamps::kKept, nowUs());  // takes sequence 1's place
    s.painted(1);
    s.stamp(2, 0);  // no capture time
    s.painted(2);
    s.painted(-1);
    EXPECT_EQ(s.take().count, 0);
    s.painted(1 + CaptureStamps::kKept);
    EXPECT_EQ(s.take().count, 1);
}
