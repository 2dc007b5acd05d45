// The volume backend against the test script's PulseAudio server, checked with pactl.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <cstdlib>

#include "platform/linux/pulsevolume.h"

namespace {
// The default sink's volume in percent as pactl shows it.
int pactlPercent() {
    QProcess p;
    p.start(QStringLiteral("pactl"),
            {QStringLiteral("get-sink-volume"), QStringLiteral("@DEFAULT_SINK@")});
    // Blocks for up to five seconds. If pactl is missing or prints nothing, the output has no
    // match and the result is -1, which no expected percentage equals.
    p.waitForFinished(5000);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    // Takes the first percentage only, so of "front-left: 24248 /  37% / -25.81 dB" it captures 37
    // and ignores further channels.
    QRegularExpressionMatch m = QRegularExpression(QStringLiteral("/\\s*(\\d+)%")).match(out);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// Waits until pactl exits, so a read that follows comes after the change was requested.
void pactlSet(int percent) {
    QProcess::execute(QStringLiteral("pactl"),
                      {QStringLiteral("set-sink-volume"), QStringLiteral("@DEFAULT_SINK@"),
                       QString::number(percent) + QLatin1Char('%')});
}

class PulseVolumeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here keeps the test body from running, so no volume is changed without
        // PULSE_SERVER set.
        if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the test PulseAudio server";
    }
    platform::PulseVolume volume;
};

TEST_F(PulseVolumeTest, ReadsWhatTheServerHas) {
    pactlSet(37);
    EXPECT_EQ(volume.percent(), 37);
    pactlSet(100);
    EXPECT_EQ(volume.percent(), 100);
}

TEST_F(PulseVolumeTest, SetsExactPercentagesAndClamps) {
    // Reading back through both pactl and the backend exposes a rounding error in either
    // direction.
    for (int p : {0, 1, 29, 50, 63, 99, 100}) {
        volume.setPercent(p);
        EXPECT_EQ(pactlPercent(), p) << p;
        EXPECT_EQ(volume.percent(), p) << p;
    }
    volume.setPercent(150);
    EXPECT_EQ(pactlPercent(), 100);
    volume.setPercent(-20);
    EXPECT_EQ(pactlPercent(), 0);
    // Leaves the sink at half volume instead of the 0 from the clamp check.
    pactlSet(50);
}

TEST(PulseVolumeAbsent, NoServerReadsMinusOneAndSetsNothingQuickly) {
    const QByteArray saved = qgetenv("PULSE_SERVER");
    // Set before the backend is constructed, so it cannot pick up the earlier address.
    qputenv("PULSE_SERVER", "unix:/nonexistent/tavora/native");
    platform::PulseVolume volume;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(volume.percent(), -1);
    volume.setPercent(40);
    // The limit covers the read and the set together.
    EXPECT_LT(clock.elapsed(), 5000);
    // An unset variable also reads as empty, so it is removed again, not left defined.
    if (saved.isEmpty())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", saved);
}
}  // namespace
