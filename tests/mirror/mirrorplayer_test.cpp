// The mirror page on a real X server: a real H.264 stream painted with bars, the
// one-slot hand-off, the bounded queue and the keep-alive and quit timers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "h264stream.h"
#include "platform/platformfactory.h"
#include "playertesthelpers.h"
#include "presentation/mirrorplayer/blockingqueue.h"
#include "presentation/mirrorplayer/mirrorplayer.h"
#include "presentation/mirrorplayer/mirrorvideowidget.h"
#include "presentation/mirrorplayer/vthread.h"

namespace {

QImage screenshot(QWidget* w) {
    const QPoint at = w->mapToGlobal(QPoint(0, 0));
    return w->screen()->grabWindow(0, at.x(), at.y(), w->width(), w->height()).toImage();
}

// Qt's QTRY macros only return from the function on failure, which GoogleTest would
// count as a pass; this waits with events running and leaves the verdict to EXPECT.
template <typename F>
bool waitUntil(F done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QTest::qWait(50);
    }
    return true;
}

bool near(QColor c, QColor want, int tol = 40) {
    return std::abs(c.red() - want.red()) <= tol && std::abs(c.green() - want.green()) <= tol &&
           std::abs(c.blue() - want.blue()) <= tol;
}

// Widgets made while it lives paint the way it says ("toolkit" through the GUI thread,
// "direct" from the decode thread into their own window).
struct PaintPath {
    explicit PaintPath(const char* path) {
        if (QByteArray(path) == "toolkit")
            qputenv("TAVORA_MIRROR_PAINT", "toolkit");
        else
            qunsetenv("TAVORA_MIRROR_PAINT");
    }
    ~PaintPath() { qunsetenv("TAVORA_MIRROR_PAINT"); }
};

class MirrorPlayerRender : public ::testing::TestWithParam<const char*> {
protected:
    PaintPath path{GetParam()};
    bool direct() const { return QByteArray(GetParam()) == "direct"; }
};
INSTANTIATE_TEST_SUITE_P(Paths, MirrorPlayerRender, ::testing::Values("direct", "toolkit"),
                         [](const auto& info) { return std::string(info.param); });

TEST_P(MirrorPlayerRender, SolidColourStreamIsPaintedWithBarsAboveAndBelow) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("red.h264"));
    QString err;
    ASSERT_TRUE(testh264::encode(path, QStringLiteral("color=c=red:size=1280x720:rate=30"), 20,
                                 {QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                                  QStringLiteral("-tune"), QStringLiteral("zerolatency")},
                                 &err))
        << err.toStdString();
    testh264::Stream s;
    ASSERT_TRUE(testh264::load(path, true, &s));

    MirrorPlayer player;
    player.setWindowFlag(Qt::FramelessWindowHint);
    player.setGeometry(100, 0, 640, 720);  // narrower than 16:9: bars above and below
    player.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&player));
    player.MirrorOpen(s.config.constData(), int(s.config.size()));
    for (const QByteArray& u : s.units)
        player.MirrorPushPacket(u);
    ASSERT_TRUE(waitUntil([&] { return player.videoOutput()->stats().presented >= 1; }, 5000));
    EXPECT_EQ(player.videoOutput()->paintsDirectly(), direct());
    QTest::qWait(300);

    const QImage shot = screenshot(&player);
    ASSERT_EQ(shot.size(), QSize(640, 720));
    // Picture height 640 * 720 / 1280 = 360, centred: bars of 180 above and below.
    EXPECT_TRUE(near(shot.pixelColor(320, 360), QColor(255, 0, 0)))
        << shot.pixelColor(320, 360).name().toStdString();
    EXPECT_TRUE(near(shot.pixelColor(320, 190), QColor(255, 0, 0)));
    EXPECT_TRUE(near(shot.pixelColor(320, 170), Qt::black));
    EXPECT_TRUE(near(shot.pixelColor(320, 5), Qt::black));
    EXPECT_TRUE(near(shot.pixelColor(320, 715), Qt::black));
    const mirrorinput::Geometry g = player.geometry();
    EXPECT_EQ(g.fw, 1280);
    EXPECT_EQ(g.fh, 720);
    EXPECT_EQ(g.w, 640);

    // Going to the background clears the picture.
    player.EnterBackground();
    QTest::qWait(300);
    EXPECT_TRUE(near(screenshot(&player).pixelColor(320, 360), Qt::black));
}

// A second sender arriving or leaving resizes the window, and a still desktop sends no
// new frame: the last picture is fitted again at the new size.
TEST_P(MirrorPlayerRender, ResizeWithoutANewFrameRefitsTheLastPicture) {
    const QColor blue(0, 0, 255);
    MirrorPlayer player;
    player.setWindowFlag(Qt::FramelessWindowHint);
    player.setGeometry(100, 0, 640, 720);
    player.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&player));
    player.RenderFrame(playertest::colourFrame(1280, 720, 41, 240, 110));
    // 640 x 360 in the middle, bars of 180 above and below.
    ASSERT_TRUE(
        waitUntil([&] { return near(screenshot(&player).pixelColor(320, 360), blue); }, 5000));
    EXPECT_TRUE(near(screenshot(&player).pixelColor(320, 100), Qt::black));

    const qint64 received = player.videoOutput()->stats().received;
    player.setGeometry(100, 0, 1280, 720);
    EXPECT_TRUE(
        waitUntil([&] { return near(screenshot(&player).pixelColor(640, 100), blue); }, 5000));
    const QImage shot = screenshot(&player);
    EXPECT_TRUE(near(shot.pixelColor(3, 3), blue));
    EXPECT_TRUE(near(shot.pixelColor(1276, 716), blue));
    EXPECT_EQ(player.videoOutput()->stats().received, received);  // no new frame came

    // Input maps onto the picture as it is now painted.
    EXPECT_EQ(player.geometry().w, 1280);
    EXPECT_EQ(player.geometry().h, 720);

    // Back to the narrow page: bars again.
    player.setGeometry(100, 0, 640, 720);
    EXPECT_TRUE(
        waitUntil([&] { return near(screenshot(&player).pixelColor(320, 100), Qt::black); }, 5000));
    EXPECT_TRUE(near(screenshot(&player).pixelColor(320, 360), blue));
}

TEST(MirrorPlayerToolkitPaint, UnpaintedFrameIsReplacedAndCountedAsDropped) {
    PaintPath path("toolkit");
    MirrorVideoWidget w;
    w.resize(320, 180);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QCoreApplication::processEvents();
    const auto before = w.stats();
    // Three frames before the GUI thread gets to paint: only the last is shown.
    for (int i = 0; i < 3; ++i)
        w.receive(playertest::blackFrame(640, 360));
    EXPECT_EQ(w.stats().dropped - before.dropped, 2);
    EXPECT_TRUE(waitUntil([&] { return w.stats().presented - before.presented == 1; }, 2000));
    EXPECT_EQ(w.stats().received - before.received, 3);
}

// On X the decode thread puts every picture into the page's own window: the GUI thread
// paints none of them, input still reaches the player under it, and a clear after the
// last picture leaves the page black.
TEST(MirrorPlayerDirectPaint, PicturesReachTheScreenWithoutTheGuiThread) {
    PaintPath path("direct");
    playertest::BackChannel channel;
    ASSERT_TRUE(channel.open());
    MirrorPlayer player;
    player.setWindowFlag(Qt::FramelessWindowHint);
    player.setGeometry(100, 0, 640, 360);
    player.setBackChannel(channel.receiverSide);
    player.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&player));
    ASSERT_TRUE(player.videoOutput()->paintsDirectly());
    QTest::qWait(200);  // the first exposure's paints
    const auto before = player.videoOutput()->stats();

    // Green, then blue, from a thread of their own like the decode thread; the GUI
    // thread is busy meanwhile and runs no events.
    const QColor blue(0, 0, 255);
    std::thread decode([&] {
        for (int i = 0; i < 30; ++i)
            player.RenderFrame(i < 29 ? playertest::colourFrame(1280, 720, 145, 54, 34)
                                      : playertest::colourFrame(1280, 720, 41, 240, 110));
    });
    decode.join();
    QCoreApplication::processEvents();  // runs any paint the frames asked for
    const auto after = player.videoOutput()->stats();
    EXPECT_EQ(after.presented - before.presented, 30);
    EXPECT_EQ(after.dropped, before.dropped);
    EXPECT_TRUE(near(screenshot(&player).pixelColor(320, 180), blue));
    EXPECT_EQ(after.toolkitPaints, before.toolkitPaints);

    // An exposure repaints the shown picture through the toolkit.
    player.hide();
    player.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&player));
    EXPECT_TRUE(
        waitUntil([&] { return near(screenshot(&player).pixelColor(320, 180), blue); }, 5000));

    // A click of the X server's own pointer on the picture goes through its window to
    // the player, which writes it to the sender.
    const std::unique_ptr<platform::IInputBackend> input = platform::makeInputBackend();
    const QPoint centre = player.mapToGlobal(QPoint(320, 180));
    input->moveAbsolute(centre.x(), centre.y());
    input->button(platform::MouseButton::Left, true);
    input->button(platform::MouseButton::Left, false);
    QByteArray sent;
    EXPECT_TRUE(waitUntil(
        [&] {
            sent += channel.readSent();
            return !sent.isEmpty();
        },
        5000));

    player.clearScreen();
    EXPECT_TRUE(
        waitUntil([&] { return near(screenshot(&player).pixelColor(320, 180), Qt::black); }, 5000));
}

TEST(MirrorFit, FitRectKeepsTheAspectRatio) {
    EXPECT_EQ(MirrorVideoWidget::fitRect(960, 1080, 1920, 1080), QRect(0, 270, 960, 540));
    EXPECT_EQ(MirrorVideoWidget::fitRect(1920, 720, 1280, 720), QRect(320, 0, 1280, 720));
    EXPECT_EQ(MirrorVideoWidget::fitRect(1920, 1080, 1920, 1080), QRect(0, 0, 1920, 1080));
    EXPECT_TRUE(MirrorVideoWidget::fitRect(0, 0, 1920, 1080).isEmpty());
}

TEST(MirrorQueue, SixthPutBlocksUntilOneIsTaken) {
    BlockingQueue<int> q(5, 0);
    for (int i = 1; i <= 5; ++i)
        q.put(i);
    std::atomic<bool> done{false};
    QThread* putter = QThread::create([&] {
        q.put(6);
        done = true;
    });
    putter->start();
    QTest::qWait(200);
    EXPECT_FALSE(done.load());
    EXPECT_EQ(q.take(), 1);
    EXPECT_TRUE(putter->wait(2000));
    EXPECT_TRUE(done.load());
    EXPECT_EQ(q.size(), 5);
    delete putter;
    // Clearing wakes a blocked putter too.
    putter = QThread::create([&] { q.put(7); });
    putter->start();
    QTest::qWait(100);
    q.clear();
    EXPECT_TRUE(putter->wait(2000));
    EXPECT_EQ(q.size(), 1);
    delete putter;
    EXPECT_FALSE(q.setThreshold(6));
    q.setCapacity(2);
    EXPECT_EQ(q.capacity(), 2);
}

TEST(MirrorPace, BacklogDrainsAtDecodeSpeedAndPicturesStayTenMsApart) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("small.h264"));
    QString err;
    ASSERT_TRUE(testh264::encode(path, QStringLiteral("testsrc2=size=320x180:rate=60"), 60,
                                 {QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                                  QStringLiteral("-tune"), QStringLiteral("zerolatency")},
                                 &err))
        << err.toStdString();
    testh264::Stream s;
    ASSERT_TRUE(testh264::load(path, true, &s));
    const int64_t last = int64_t(s.units.size()) - 1;

    VThread thread;
    std::mutex m;
    std::vector<std::pair<int64_t, std::chrono::steady_clock::time_point>> out;
    QObject::connect(
        &thread, &VThread::RenderFrame, &thread,
        [&](const mirror::VideoFrame& f) {
            std::lock_guard<std::mutex> l(m);
            out.emplace_back(f.sequence(), std::chrono::steady_clock::now());
        },
        Qt::DirectConnection);
    thread.start();
    thread.openStream(s.config.constData(), int(s.config.size()));
    // A sender's backlog arriving at once: the small pictures decode far faster than
    // one per 10 ms.
    for (const QByteArray& u : s.units)
        thread.pushPacket(u);
    auto newest = [&] {
        std::lock_guard<std::mutex> l(m);
        return out.empty() ? int64_t(-1) : out.back().first;
    };
    EXPECT_TRUE(waitUntil([&] { return newest() == last; }, 10000)) << newest();

    std::lock_guard<std::mutex> l(m);
    const qint64 decoded = thread.decodedFrames();
    EXPECT_EQ(decoded, last + 1);
    // Pictures overtaken by a newer one while waiting for their turn are not shown...
    EXPECT_GT(thread.supersededFrames(), 0);
    EXPECT_EQ(qint64(out.size()) + thread.supersededFrames(), decoded);
    // ...and those shown are in order and at least 10 ms apart.
    for (size_t i = 1; i < out.size(); ++i) {
        EXPECT_GT(out[i].first, out[i - 1].first);
        using Ms = std::chrono::duration<double, std::milli>;
        const double gap = Ms(out[i].second - out[i - 1].second).count();
        EXPECT_GE(gap, 9.95) << "pictures " << i - 1 << " and " << i;
    }
}

TEST(MirrorPlayerTimers, NoKeepAliveForTenSecondsThenQuitSixSecondsLater) {
    MirrorPlayer player;
    QSignalSpy timeout(&player, &MirrorPlayer::mirrorTimeout);
    QSignalSpy finish(&player, &MirrorPlayer::finish);
    QElapsedTimer t;
    t.start();
    player.EnterForeground();
    QCoreApplication::processEvents();
    // A keep-alive after 2 s pushes the expiry out to 12 s.
    QTest::qWait(2000);
    player.MirrorKeepAlive();
    ASSERT_TRUE(timeout.wait(12000));
    const qint64 expired = t.elapsed();
    EXPECT_GE(expired, 11900);
    EXPECT_EQ(finish.count(), 0);
    ASSERT_TRUE(finish.wait(7000));
    EXPECT_GE(t.elapsed() - expired, 5900);
    EXPECT_EQ(finish.at(0).at(0).toInt(), 4);
}

TEST(MirrorPlayerTimers, NewStreamStopsTheQuitTimerAndBackgroundStopsBoth) {
    MirrorPlayer player;
    QSignalSpy finish(&player, &MirrorPlayer::finish);
    player.heartBeatTimeout();  // as if the keep-alive had expired
    EXPECT_TRUE(player.quitTimer()->isActive());
    player.MirrorOpen(nullptr, 0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(player.quitTimer()->isActive());
    player.EnterForeground();
    QCoreApplication::processEvents();
    EXPECT_TRUE(player.keepAliveTimer()->isActive());
    EXPECT_EQ(player.keepAliveTimer()->interval(), 10000);
    player.EnterBackground();
    QCoreApplication::processEvents();
    EXPECT_FALSE(player.keepAliveTimer()->isActive());
    EXPECT_EQ(finish.count(), 0);
}

// A sender may keep its RTSP session (and its keep-alives) long before the mirror page
// is shown: those keep-alives must not arm the timer that disconnects it.
TEST(MirrorPlayerTimers, KeepAliveRunsOnlyWhileThePageIsInTheForeground) {
    MirrorPlayer player;
    auto keepAliveFromRtspThread = [&] {
        QThread* rtsp = QThread::create([&] { player.MirrorKeepAlive(); });
        rtsp->start();
        rtsp->wait();
        delete rtsp;
        QCoreApplication::processEvents();
    };
    keepAliveFromRtspThread();
    EXPECT_FALSE(player.keepAliveTimer()->isActive());
    player.EnterForeground();
    QCoreApplication::processEvents();
    EXPECT_TRUE(player.keepAliveTimer()->isActive());
    keepAliveFromRtspThread();
    EXPECT_TRUE(player.keepAliveTimer()->isActive());
    player.EnterBackground();
    QCoreApplication::processEvents();
    EXPECT_FALSE(player.keepAliveTimer()->isActive());
    keepAliveFromRtspThread();
    EXPECT_FALSE(player.keepAliveTimer()->isActive());
}

}  // namespace
