// The corner toast on the test X server: a tip leaves 4 s after it arrived, a
// transfer stays until complete and leaves 1 s later, the close button at once; and
// it is opaque to its corners (no compositing manager runs under Xvfb).
#include <gtest/gtest.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "shell/toast/toastdialog.h"

namespace {
// Drives the one shared ToastDialog in real time and judges it by its visibility and position.
// Each test calls settle() first, because the instance and whatever it still shows carry over from
// the test before. It then shows a toast and waits for resting, leaving or gone through waitUntil,
// which keeps the event loop running so that timers and animations advance.
ToastDialog* toast() { return ToastDialog::instance(); }

// Waits (processing events) until cond holds; returns the milliseconds it took, or -1.
template <typename F>
qint64 waitUntil(F cond, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds returns about 0; callers
    // therefore check for >= 0, not > 0.
    while (!cond()) {
        if (clock.elapsed() > timeoutMs) return -1;
        QTest::qWait(10);
    }
    return clock.elapsed();
}

bool resting() { return toast()->isVisible() && toast()->pos() == toast()->shownPosition(); }
// Screen y grows downwards, so this means below the resting place. It would also hold for a toast
// still sliding up, so wait for resting first.
bool leaving() { return toast()->pos().y() > toast()->shownPosition().y(); }
bool gone() { return !toast()->isVisible(); }

void settle() {
    if (toast()->isVisible()) {
        toast()->closeAnimation();
        ASSERT_GE(waitUntil(gone, 5000), 0);
    }
}
}  // namespace

TEST(Toast, TipLeavesFourSecondsAfterItArrived) {
    settle();
    QElapsedTimer clock;
    clock.start();
    toast()->tip(QStringLiteral("File already exists."));
    EXPECT_EQ(toast()->messageText(), QStringLiteral("File already exists."));
    EXPECT_FALSE(toast()->progressShown());
    ASSERT_GE(waitUntil(resting, 3000), 0);
    ASSERT_GE(waitUntil(leaving, 8000), 0);
    // The clock started before tip(), so the slide in and the 10 ms polling steps count too; hence
    // the wider margin above 4 s than below.
    EXPECT_GE(clock.elapsed(), 3950);
    EXPECT_LE(clock.elapsed(), 5500);
    ASSERT_GE(waitUntil(gone, 3000), 0);
    EXPECT_EQ(toast()->pos(), toast()->leftPosition());
}

TEST(Toast, TransferStaysUntilCompleteThenLeavesOneSecondLater) {
    settle();
    toast()->show(QStringLiteral("clip.mp4"), QStringLiteral("Downloading"),
                  QStringLiteral("Completed"), true);
    EXPECT_TRUE(toast()->progressShown());
    ASSERT_GE(waitUntil(resting, 3000), 0);
    toast()->updateProcess(1000000, 2500000);
    // 1000000 of 2500000 is 40 percent.
    EXPECT_EQ(toast()->progressValue(), 40);
    // Longer than a tip stays: the transfer toast must not move.
    QElapsedTimer watch;
    watch.start();
    while (watch.elapsed() < 4600) {
        ASSERT_TRUE(resting()) << "left after " << watch.elapsed() << " ms";
        QTest::qWait(50);
    }
    QElapsedTimer clock;
    clock.start();
    toast()->updateProcess(2500000, 2500000);
    EXPECT_EQ(toast()->progressValue(), 100);
    EXPECT_EQ(toast()->messageText(), QStringLiteral("Completed"));
    ASSERT_GE(waitUntil(leaving, 4000), 0);
    EXPECT_GE(clock.elapsed(), 950);
    EXPECT_LE(clock.elapsed(), 2500);
    ASSERT_GE(waitUntil(gone, 3000), 0);
}

TEST(Toast, CloseButtonMakesItLeaveAtOnce) {
    settle();
    toast()->show(QStringLiteral("x"), QStringLiteral("Downloading"), QStringLiteral("Completed"),
                  true);
    ASSERT_GE(waitUntil(resting, 3000), 0);
    auto* close = toast()->findChild<QPushButton*>(QStringLiteral("btn_toast_close"));
    // findChild gives null if no button has this object name; stop before the click uses it.
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    const qint64 started = waitUntil(leaving, 2000);
    ASSERT_GE(started, 0);
    // Well under the 1 s delay of a completed transfer, so that path cannot pass for the click.
    EXPECT_LE(started, 300);
    ASSERT_GE(waitUntil(gone, 3000), 0);
}

TEST(Toast, OpaqueToItsCornersWithoutACompositor) {
    settle();
    toast()->show(QStringLiteral("Title"), QStringLiteral("Message"), QString(), true);
    ASSERT_GE(waitUntil(resting, 3000), 0);
    QTest::qWait(200);  // let the X server take the last paint
    const QRect r = toast()->frameGeometry();
    // Window 0 is the whole screen, so the pixels are what the X server shows, and at() must add
    // the toast's own origin.
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    auto at = [&](int x, int y) { return QColor(shot.pixel(r.x() + x, r.y() + y)); };
    auto near = [](QColor c, int v) {
        return qAbs(c.red() - v) <= 6 && qAbs(c.green() - v) <= 6 && qAbs(c.blue() - v) <= 6;
    };
    for (QPoint corner : {QPoint(0, 0), QPoint(r.width() - 1, 0), QPoint(0, r.height() - 1),
                          QPoint(r.width() - 1, r.height() - 1)})
        EXPECT_TRUE(near(at(corner.x(), corner.y()), 0x80)) << corner.x() << "," << corner.y();
    EXPECT_TRUE(near(at(r.width() / 2, 4), 0x29));               // title bar
    EXPECT_TRUE(near(at(r.width() / 2, r.height() - 4), 0xF0));  // body
    // This transfer never completes, so the toast has to be sent away explicitly.
    toast()->closeAnimation();
    ASSERT_GE(waitUntil(gone, 3000), 0);
}

int main(int argc, char** argv) {
    // Widgets need a QApplication, so it exists before any test first calls toast().
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
