#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <vector>

#include "stats/slidingwindow.h"
#include "stats/statsregistry.h"
#include "stats/streamstats.h"

using namespace stats;

namespace {
constexpr int64_t kMs = 1000;
constexpr int64_t kS = 1000000;
}  // namespace

// ---- percentiles over the last 5 s ---------------------------------------------------

TEST(SampleWindow, NearestRankPercentilesOfTheLastSpan) {
    struct Case {
        const char* what;
        std::vector<std::pair<int64_t, int64_t>> samples;  // time, value
        int64_t now;
        int count;
        int64_t p50, p95;
    };
    std::vector<std::pair<int64_t, int64_t>> hundred, shuffled, aged, lap;
    for (int i = 1; i <= 100; ++i)
        hundred.push_back({10 * kS, i});
    for (int i = 0; i < 100; ++i)
        shuffled.push_back({10 * kS, (i * 37) % 100 + 1});  // 1..100 in another order
    // 50 old samples of 1000, then 50 recent ones of 1..50: only the recent ones count.
    for (int i = 0; i < 50; ++i)
        aged.push_back({1 * kS, 1000});
    for (int i = 1; i <= 50; ++i)
        aged.push_back({7 * kS, i});
    // More samples than the window holds: the newest kCapacity remain.
    for (int i = 0; i < SampleWindow::kCapacity + 200; ++i)
        lap.push_back({10 * kS, i < 200 ? 1000000 : 7});
    const Case cases[] = {
        {"none", {}, 10 * kS, 0, -1, -1},
        {"one sample is every percentile", {{10 * kS, 42}}, 10 * kS, 1, 42, 42},
        {"two samples", {{10 * kS, 10}, {10 * kS, 20}}, 10 * kS, 2, 10, 20},
        {"1..100", hundred, 10 * kS, 100, 50, 95},
        {"order does not matter", shuffled, 10 * kS, 100, 50, 95},
        {"twenty: the 19th is the 95th",
         [] {
             std::vector<std::pair<int64_t, int64_t>> v;
             for (int i = 1; i <= 20; ++i)
                 v.push_back({kS, i * 10});
             return v;
         }(),
         kS, 20, 100, 190},
        {"older than 5 s are forgotten", aged, 8 * kS, 50, 25, 48},
        {"exactly 5 s old is out, just under is in",
         {{3 * kS, 999}, {3 * kS + 1, 5}},
         8 * kS,
         1,
         5,
         5},
        {"samples from the future do not count", {{9 * kS, 1}}, 8 * kS, 0, -1, -1},
        {"a full window keeps the newest", lap, 10 * kS, SampleWindow::kCapacity, 7, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SampleWindow w;
        for (const auto& [at, value] : c.samples)
            w.add(at, value);
        const SampleWindow::Percentiles p = w.percentiles(c.now, 5 * kS);
        EXPECT_EQ(p.count, c.count);
        EXPECT_EQ(p.p50, c.p50);
        EXPECT_EQ(p.p95, c.p95);
    }
}

// ---- rates over whole buckets -------------------------------------------------------

TEST(BucketWindow, CountsAndSumsOfTheLastCompleteBuckets) {
    struct Case {
        const char* what;
        std::vector<std::pair<int64_t, int64_t>> events;  // time, amount
        int64_t now, span;
        int64_t count, sum;
    };
    std::vector<std::pair<int64_t, int64_t>> steady;  // 30 per second for 3 s, 1000 bytes each
    for (int i = 0; i < 90; ++i)
        steady.push_back({i * kS / 30, 1000});
    const Case cases[] = {
        {"nothing", {}, 5 * kS, kS, 0, 0},
        {"steady 30/s over the last second", steady, 3 * kS, kS, 30, 30000},
        {"the bucket still filling is left out", {{2950 * kMs, 1}}, 2960 * kMs, kS, 0, 0},
        {"the bucket just completed counts", {{2950 * kMs, 1}}, 3000 * kMs, kS, 1, 1},
        {"older than the span is out", {{1850 * kMs, 1}, {2050 * kMs, 1}}, 3 * kS, kS, 1, 1},
        {"a slot reused a lap later holds only the new one",
         {{100 * kMs, 5}, {(100 + BucketWindow::kBuckets * 100) * kMs, 7}},
         (200 + BucketWindow::kBuckets * 100) * kMs,
         kS,
         1,
         7},
        {"a stale slot a lap old is not counted",
         {{100 * kMs, 5}},
         (200 + BucketWindow::kBuckets * 100) * kMs,
         kS,
         0,
         0},
        {"two seconds", steady, 3 * kS, 2 * kS, 60, 60000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BucketWindow w;
        for (const auto& [at, amount] : c.events)
            w.add(at, amount);
        const BucketWindow::Totals t = w.last(c.now, c.span);
        EXPECT_EQ(t.count, c.count);
        EXPECT_EQ(t.sum, c.sum);
    }
}

// ---- one window's figures -----------------------------------------------------------

class StreamStatsTest : public ::testing::Test {
protected:
    int64_t now = 100 * kS;
    StreamStats figures{QStringLiteral("127.0.0.2"), [this] { return now; }};
};

TEST_F(StreamStatsTest, RatesBitRateDecodeTimeAndDrops) {
    figures.open(QStringLiteral("browser"), QStringLiteral("H.264"));
    // Two seconds of 30 frames a second, 12500 bytes each (3 Mbit/s); every third
    // frame is refused at the queue, and of the decoded ones every fifth is replaced
    // before it is shown and every tenth lost at the paint.
    int64_t seq = 0;
    int decoded = 0;
    for (int i = 0; i < 60; ++i) {
        now = 100 * kS + i * kS / 30;
        figures.received(seq, 12500);
        if (i % 3 == 2) {
            figures.refused();
            ++seq;
            continue;
        }
        figures.decoded(4000, 1280, 720);
        ++decoded;
        now += 20 * kMs;
        if (decoded % 5 == 0)
            figures.superseded();
        else if (decoded % 10 == 1)
            figures.lost();
        else
            figures.shown(seq);
        ++seq;
    }
    now = 102 * kS + 50 * kMs;
    const WindowStats s = figures.snapshot();
    EXPECT_EQ(s.kind, QStringLiteral("browser"));
    EXPECT_EQ(s.codec, QStringLiteral("H.264"));
    EXPECT_EQ(s.width, 1280);
    EXPECT_EQ(s.height, 720);
    EXPECT_DOUBLE_EQ(s.receivedFps, 30);
    EXPECT_DOUBLE_EQ(s.bitrateKbps, 3000);
    EXPECT_DOUBLE_EQ(s.decodedFps, 20);
    EXPECT_DOUBLE_EQ(s.decodeMs, 4.0);
    // 10 refused + 4 replaced + 2 lost of the last second's frames.
    EXPECT_DOUBLE_EQ(s.droppedFps, 16);
    EXPECT_DOUBLE_EQ(s.shownFps, 14);
    // Every shown frame was painted 20 ms after it arrived.
    EXPECT_DOUBLE_EQ(s.latencyP50Ms, 20);
    EXPECT_DOUBLE_EQ(s.latencyP95Ms, 20);
    EXPECT_EQ(s.latencySamples, 28);
    EXPECT_EQ(s.ageMs, 2050);
    EXPECT_EQ(s.audioBufferMs, -1);
}

TEST_F(StreamStatsTest, ArrivalToPaintMatchesFramesBySequence) {
    figures.open(QStringLiteral("mirror"), QStringLiteral("H.264"));
    // Frames arrive 10 ms apart; frame k is painted (k+1) x 10 ms after it arrived.
    for (int k = 0; k < 20; ++k) {
        now = 100 * kS + k * 10 * kMs;
        figures.received(k, 100);
    }
    for (int k = 0; k < 20; ++k) {
        now = 100 * kS + k * 10 * kMs + (k + 1) * 10 * kMs;
        figures.shown(k);
    }
    figures.shown(5);    // a repaint of a frame already counted
    figures.shown(-1);   // not a new frame
    figures.shown(999);  // never arrived
    const WindowStats s = figures.snapshot();
    EXPECT_EQ(s.latencySamples, 20);
    EXPECT_DOUBLE_EQ(s.latencyP50Ms, 100);  // 10th of 10..200
    EXPECT_DOUBLE_EQ(s.latencyP95Ms, 190);  // 19th
    // A frame overtaken by kArrivalsKept later ones can no longer be matched.
    figures.received(1000, 1);
    figures.received(1000 + StreamStats::kArrivalsKept, 1);
    figures.shown(1000);
    EXPECT_EQ(figures.snapshot().latencySamples, 20);
}

TEST_F(StreamStatsTest, OpenResumeCloseAndAudio) {
    EXPECT_FALSE(figures.isOpen());
    figures.open(QStringLiteral("mirror"), QStringLiteral("H.264"));
    figures.received(0, 100);
    figures.decoded(1000, 640, 480);
    figures.audio(120, 2);
    now += 3 * kS;
    WindowStats s = figures.snapshot();
    EXPECT_EQ(s.ageMs, 3000);
    EXPECT_EQ(s.audioBufferMs, 120);
    EXPECT_EQ(s.audioDropouts, 2);
    // The same kind again is no new start.
    figures.resume(QStringLiteral("mirror"));
    EXPECT_EQ(figures.snapshot().ageMs, 3000);
    figures.close();
    EXPECT_FALSE(figures.isOpen());
    // Shown again: age from now, codec and size of the same kind kept, counts forgotten.
    figures.resume(QStringLiteral("mirror"));
    s = figures.snapshot();
    EXPECT_TRUE(figures.isOpen());
    EXPECT_EQ(s.ageMs, 0);
    EXPECT_EQ(s.codec, QStringLiteral("H.264"));
    EXPECT_EQ(s.width, 640);
    EXPECT_EQ(s.audioBufferMs, -1);
    // Another page: another kind, no codec.
    figures.resume(QStringLiteral("picture"));
    s = figures.snapshot();
    EXPECT_EQ(s.kind, QStringLiteral("picture"));
    EXPECT_TRUE(s.codec.isEmpty());
    EXPECT_EQ(s.width, 0);
    // Nothing decoded in the last second: no decode time.
    EXPECT_EQ(s.decodeMs, -1);
}

TEST(Registry, SnapshotListsOpenWindowsByKeyAsJson) {
    Registry& r = Registry::instance();
    auto b = r.forKey(QStringLiteral("test 127.0.0.9"));
    auto a = r.forKey(QStringLiteral("test 127.0.0.8"));
    EXPECT_EQ(r.forKey(QStringLiteral("test 127.0.0.9")), b);  // one per key
    auto closed = r.forKey(QStringLiteral("test 127.0.0.7"));
    a->open(QStringLiteral("mirror"), QStringLiteral("H.264"));
    b->open(QStringLiteral("browser"), QStringLiteral("VP9"));
    QStringList keys;
    for (const WindowStats& w : r.snapshot())
        if (w.key.startsWith(QLatin1String("test "))) keys << w.key;
    EXPECT_EQ(keys,
              (QStringList{QStringLiteral("test 127.0.0.8"), QStringLiteral("test 127.0.0.9")}));
    const QJsonArray windows = r.snapshotJson().value(QStringLiteral("windows")).toArray();
    bool found = false;
    for (const auto& v : windows) {
        const QJsonObject o = v.toObject();
        if (o.value(QStringLiteral("key")).toString() != QStringLiteral("test 127.0.0.9")) continue;
        found = true;
        EXPECT_EQ(o.value(QStringLiteral("codec")).toString(), QStringLiteral("VP9"));
        EXPECT_TRUE(o.value(QStringLiteral("decodeMs")).isNull());  // not known yet
        EXPECT_TRUE(o.value(QStringLiteral("audioBufferMs")).isNull());
        EXPECT_EQ(o.value(QStringLiteral("receivedFps")).toDouble(), 0);
    }
    EXPECT_TRUE(found);
}
