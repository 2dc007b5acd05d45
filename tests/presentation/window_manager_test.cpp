// The window manager on a real X server: find-or-create from many threads, the grid
// for 1/2/3/5 senders checked on screen shots, eviction with multi-screen off, idle
// disconnects, hiding everything, and the PIN panel.
#include <QApplication>
#include <QMouseEvent>
#include <QMutex>
#include <QStringList>
#include <set>

#include "app/settings.h"
#include "guitest.h"
#include "presentation/client_window.h"
#include "presentation/client_window_manager.h"
#include "presentation/imageplayer/imageplayer.h"
#include "presentation/pinDialog/pindialog.h"
#include "presentation/senderlinks.h"

namespace {
class RecordingLinks : public SenderLinks {
public:
    void disconnect(const QString& ip) override {
        QMutexLocker l(&m);
        calls << QStringLiteral("disconnect ") + ip;
    }
    void disableReconnect(const QString& ip) override {
        QMutexLocker l(&m);
        calls << QStringLiteral("disableReconnect ") + ip;
    }
    // Copies and clears under one lock, so a call arriving meanwhile is neither lost nor reported
    // twice. Tests also call it just to drop the calls made by their own setup.
    QStringList take() {
        QMutexLocker l(&m);
        QStringList c = calls;
        calls.clear();
        return c;
    }

private:
    QMutex m;
    QStringList calls;
};

// Indexed by sender position, so a grid case may have at most six senders. Black is left out
// because it marks a filler cell.
const QColor kColors[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::magenta, Qt::cyan};

class WindowManagerTest : public ::testing::Test {
protected:
    // The manager is shared by all tests, so each one starts by hiding what an earlier one left.
    // The links go in first; the calls that hiding causes are then recorded and thrown away by
    // take().
    void SetUp() override {
        manager = client_window_manager::instance();
        manager->setSenderLinks(&links);
        settings::setDevicePassword(QString());
        hideAll();
        links.take();
    }
    // Hiding comes first, while the links are still there to receive calls. The pointer is then
    // cleared because links dies with the fixture and the manager outlives it.
    void TearDown() override {
        hideAll();
        manager->setSenderLinks(nullptr);
    }
    void hideAll() {
        onWorker([&] { emit manager->signal_hideWindows(); });
    }
    // Sender `ip` pushes a solid picture and shows its image page.
    void showImage(const QString& ip, QColor color) {
        client_window* w = nullptr;
        // w is read straight after this call, so onWorker must not return before the lambda has
        // run.
        onWorker([&] { w = manager->getWindow(ip); });
        onWorker([&] { w->changeToWidget(client_window::Image); });
        // The page is switched before the data is pushed. A timeout in the wait below records a
        // failure but leaves only this helper; the calling test goes on.
        w->imageSetData(solidPng(color), 0);
        // Pictures are decoded on a worker; wait until this one is on the page.
        ASSERT_TRUE(waitFor([&] { return w->imagePage()->decodeIdle(); }));
    }
    client_window_manager* manager = nullptr;
    RecordingLinks links;
};

// i counts from zero: senderIp(3, 0) is 10.3.0.1. A group of its own keeps one case's windows
// apart from another's.
QString senderIp(int group, int i) { return QStringLiteral("10.%1.0.%2").arg(group).arg(i + 1); }
}  // namespace

TEST(GridSide, FollowsTheSquareRootRuleAndAlwaysHasRoom) {
    // Pairs of sender count and side, mostly taken at the edges of perfect squares: 4 still fits a
    // side of 2, while 5 needs 3.
    const int expected[][2] = {{1, 1},  {2, 2},  {3, 2},  {4, 2},  {5, 3},  {9, 3},
                               {10, 4}, {16, 4}, {17, 5}, {25, 5}, {26, 6}, {37, 7}};
    for (const auto& row : expected)
        EXPECT_EQ(client_window_manager::gridSide(row[0]), row[1]) << row[0];
    // Checks only that there is room for every sender; that the side is no larger than needed is
    // pinned by the table above.
    for (int n = 1; n < 200; ++n)
        EXPECT_GE(client_window_manager::gridSide(n) * client_window_manager::gridSide(n), n);
}

TEST_F(WindowManagerTest, GetWindowFromManyThreadsAndTheGuiThreadMakesOneWindowPerAddress) {
    constexpr int kThreads = 6, kAddresses = 12;
    std::atomic<int> finished{0};
    // Sized in full before the threads start, and each thread writes only its own row, so the
    // results need no lock.
    std::vector<std::vector<client_window*>> seen(kThreads,
                                                  std::vector<client_window*>(kAddresses));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread starts at a different address and wraps round: thread 2 asks for 2, 3,
            // up to 11, then 0 and 1. The requests for one address thus come from several threads
            // in differing order.
            for (int i = 0; i < kAddresses; ++i)
                seen[t][(i + t) % kAddresses] =
                    manager->getWindow(senderIp(99, (i + t) % kAddresses));
            ++finished;
        });
    // Meanwhile the GUI thread asks for the same addresses itself.
    std::vector<client_window*> gui(kAddresses);
    // Runs backwards, against the threads. Widgets belong to the GUI thread, so events are
    // processed between calls to let work handed over by the threads run.
    for (int i = kAddresses - 1; i >= 0; --i) {
        gui[i] = manager->getWindow(senderIp(99, i));
        QCoreApplication::processEvents();
    }
    // Waits on the counter rather than in join(), which would block the GUI thread. The joins come
    // before the assertion because destroying a std::thread that is still joinable ends the
    // program.
    const bool done = waitFor([&] { return finished.load() == kThreads; }, 20000);
    for (auto& t : threads)
        t.join();
    ASSERT_TRUE(done);
    for (int i = 0; i < kAddresses; ++i) {
        EXPECT_EQ(gui[i]->address(), senderIp(99, i));
        for (int t = 0; t < kThreads; ++t)
            EXPECT_EQ(seen[t][i], gui[i]);
    }
}

TEST_F(WindowManagerTest, GridForOneTwoThreeAndFiveSenders) {
    settings::setMultiScreenEnabled(true);
    // fillers is side * side - senders, e.g. 9 - 5 = 4, except for two senders, which fill the
    // screen in one row and leave no cell over.
    struct Case {
        int senders, side, fillers;
    };
    for (const Case c : {Case{1, 1, 0}, Case{2, 2, 0}, Case{3, 2, 1}, Case{5, 3, 4}}) {
        SCOPED_TRACE(c.senders);
        // Takes the previous case's senders off the screen, so the active list below counts only
        // this case's.
        hideAll();
        for (int i = 0; i < c.senders; ++i)
            showImage(senderIp(c.senders, i), kColors[i]);
        ASSERT_EQ(manager->activeWindowList().size(), c.senders);
        EXPECT_EQ(manager->fillerCount(), c.fillers);
        const QImage shot = screenShot();
        const int cellW = 1920 / c.side;
        // Two senders share the full height side by side.
        const int cellH = c.senders == 2 ? 1080 : 1080 / c.side;
        for (int i = 0; i < c.senders; ++i) {
            client_window* w = manager->getWindow(senderIp(c.senders, i));
            const QRect g(w->mapToGlobal(QPoint(0, 0)), w->size());
            // Cells lie one pixel apart. With five senders a cell is 640x360, so sender 4 is in
            // column 1, row 1, at about (641, 361). The tolerance of 3 takes up the gaps and
            // rounding.
            EXPECT_NEAR(g.x(), (i % c.side) * (cellW + 1), 3);
            EXPECT_NEAR(g.y(), (i / c.side) * (cellH + 1), 3);
            EXPECT_NEAR(g.width(), cellW, 3);
            EXPECT_NEAR(g.height(), cellH, 3);
            EXPECT_TRUE(near(shot.pixelColor(g.center()), kColors[i]))
                << "cell " << i << " shows " << shot.pixelColor(g.center()).name().toStdString();
        }
        // With two senders cells 2 and 3 do not exist, so the fillers test skips the loop. With
        // five, cell 5 has its centre at (1600, 540); the gaps are ignored because a centre is far
        // from any edge.
        for (int cell = c.senders; cell < c.side * c.side && c.fillers; ++cell) {
            const QPoint centre((cell % c.side) * cellW + cellW / 2,
                                (cell / c.side) * cellH + cellH / 2);
            EXPECT_TRUE(near(shot.pixelColor(centre), Qt::black)) << "filler " << cell;
        }
        if (c.senders == 5) shot.save(QStringLiteral("/tmp/tavora-grid-5.png"));
    }
}

TEST_F(WindowManagerTest, MultiScreenOffEvictsTheOtherSender) {
    settings::setMultiScreenEnabled(false);
    const QString a = QStringLiteral("10.50.0.1"), b = QStringLiteral("10.50.0.2");
    showImage(a, Qt::red);
    client_window* wa = manager->getWindow(a);
    EXPECT_TRUE(wa->isVisible());
    // Drops the calls from showing A, so those read later come from B's arrival alone.
    links.take();
    showImage(b, Qt::blue);
    client_window* wb = manager->getWindow(b);
    EXPECT_FALSE(wa->isVisible());
    EXPECT_EQ(wa->pageTypeQuiet(), client_window::Image);  // hidden behind its back
    const QStringList calls = links.take();
    EXPECT_TRUE(calls.contains(QStringLiteral("disableReconnect ") + a))
        << calls.join(QLatin1Char('|')).toStdString();
    // The disconnect must directly follow the disableReconnect for the same sender. value() gives
    // an empty string past the end, so a missing call fails the check instead of crashing.
    const int stop = calls.indexOf(QStringLiteral("disableReconnect ") + a);
    EXPECT_EQ(calls.value(stop + 1), QStringLiteral("disconnect ") + a);
    EXPECT_EQ(manager->currentIpAddress(), b);
    ASSERT_EQ(manager->activeWindowList().size(), 1);
    EXPECT_EQ(wb->size(), QSize(1920, 1080));
    const QImage shot = screenShot();
    EXPECT_TRUE(near(shot.pixelColor(960, 540), Qt::blue));
    // Turned on again, the grid does not bring the evicted sender back as an empty cell.
    settings::setMultiScreenEnabled(true);
    // Lays the windows out again under the new setting, so the checks below see what the grid
    // picks now.
    manager->updateWindows();
    EXPECT_FALSE(wa->isVisible());
    EXPECT_EQ(manager->activeWindowList(), QList<client_window*>{wb});
    settings::setMultiScreenEnabled(false);
    // A comes back by showing something again.
    showImage(a, Qt::red);
    EXPECT_TRUE(wa->isVisible());
    EXPECT_FALSE(wb->isVisible());
    settings::setMultiScreenEnabled(true);
}

TEST_F(WindowManagerTest, OneAloneHidesTheOthersWithoutStoppingThemAndStopEvicts) {
    settings::setMultiScreenEnabled(true);
    const QString a = QStringLiteral("10.70.0.1"), b = QStringLiteral("10.70.0.2"),
                  c = QStringLiteral("10.70.0.3");
    showImage(a, Qt::red);
    showImage(b, Qt::blue);
    client_window* wa = manager->getWindow(a);
    client_window* wb = manager->getWindow(b);
    links.take();
    manager->showAlone(b);
    EXPECT_EQ(manager->activeWindowList(), QList<client_window*>{wb});
    EXPECT_FALSE(wa->isVisible());
    // The page type survives being hidden, which is what lets the picture return later without
    // being sent again.
    EXPECT_EQ(wa->pageTypeQuiet(), client_window::Image);
    EXPECT_EQ(wb->size(), QSize(1920, 1080));
    EXPECT_TRUE(near(screenShot().pixelColor(960, 540), Qt::blue));
    // Hidden, not told to stop nor disconnected; a sender that starts showing meanwhile
    // waits hidden too.
    const QStringList quiet = links.take();
    for (const QString& ip : {a, b}) {
        EXPECT_FALSE(quiet.contains(QStringLiteral("disconnect ") + ip));
        EXPECT_FALSE(quiet.contains(QStringLiteral("disableReconnect ") + ip));
    }
    showImage(c, Qt::green);
    EXPECT_FALSE(manager->getWindow(c)->isVisible());
    EXPECT_EQ(manager->activeWindowList().size(), 1);
    // Back to the grid: all three with their pictures, whose turn it is unchanged.
    const QString current = manager->currentIpAddress();
    manager->showAlone(QString());
    EXPECT_EQ(manager->activeWindowList().size(), 3);
    EXPECT_EQ(manager->currentIpAddress(), current);
    const QImage shot = screenShot();
    for (client_window* w : manager->activeWindowList()) {
        const QRect g(w->mapToGlobal(QPoint(0, 0)), w->size());
        EXPECT_FALSE(near(shot.pixelColor(g.center()), Qt::black)) << w->address().toStdString();
    }
    links.take();
    // Stop: the sender is told, its page hides for good and it is disconnected.
    manager->stopSender(a);
    const QStringList calls = links.take();
    // Unlike the eviction test, this one needs the disableReconnect first and the disconnect
    // anywhere after it.
    ASSERT_GE(calls.size(), 2);
    EXPECT_EQ(calls.first(), QStringLiteral("disableReconnect ") + a);
    EXPECT_TRUE(calls.contains(QStringLiteral("disconnect ") + a));
    EXPECT_EQ(wa->pageTypeQuiet(), client_window::Nothing);
    EXPECT_EQ(manager->activeWindowList().size(), 2);
    // The one shown alone going away brings the grid back.
    manager->showAlone(b);
    // B's page going to Nothing must also clear the alone address; otherwise C, which still has a
    // picture, would stay hidden.
    onWorker([&] { wb->changeToWidget(client_window::Nothing); });
    EXPECT_TRUE(manager->aloneIp().isEmpty());
    EXPECT_TRUE(manager->getWindow(c)->isVisible());
}

TEST_F(WindowManagerTest, IdleWindowsAreDisconnectedAndTheContainerHidesWithTheLast) {
    settings::setMultiScreenEnabled(true);
    const QString a = QStringLiteral("10.60.0.1");
    showImage(a, Qt::green);
    EXPECT_TRUE(manager->containerWidget()->isVisible());
    links.take();
    client_window* w = manager->getWindow(a);
    onWorker([&] { w->changeToWidget(client_window::Nothing); });
    EXPECT_FALSE(manager->containerWidget()->isVisible());
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(links.take().contains(QStringLiteral("disconnect ") + a));
    // hideWidget of a page that is not the current one changes nothing.
    showImage(a, Qt::green);
    w->hideWidget(client_window::Video);
    EXPECT_TRUE(w->isVisible());
    w->hideWidget(client_window::Image);
    EXPECT_FALSE(w->isVisible());
}

TEST_F(WindowManagerTest, HidePushedImageOnlyWhenThePagePushedData) {
    settings::setMultiScreenEnabled(true);
    const QString a = QStringLiteral("10.70.0.1");
    showImage(a, Qt::red);  // pushed data
    client_window* w = manager->getWindow(a);
    onWorker([&] { w->hidePushedImage(); });
    EXPECT_EQ(w->pageTypeQuiet(), client_window::Nothing);
    // The first hide left the page at Nothing, so it has to be shown again before the second half.
    onWorker([&] { w->changeToWidget(client_window::Image); });
    // The picture now comes from an address instead of pushed data, so hidePushedImage must leave
    // the page. The load need not succeed for this.
    w->imagePage()->ImageOpen(QStringLiteral("http://127.0.0.1:9/none.png"));
    onWorker([&] { w->hidePushedImage(); });
    EXPECT_EQ(w->pageTypeQuiet(), client_window::Image);
}

TEST(PinDialogTest, StyleScalesWithTheScreenWidth) {
    EXPECT_EQ(PinDialog::styleForScreenWidth(1920),
              QStringLiteral(
                  "font: 32px \"微软雅黑\"; border-bottom-right-radius:5px;"
                  "border-bottom-left-radius:5px;background-color: #c0ffffff;color: rgb(0, 0, 0)"));
    // The widths fit a font of one sixtieth of the screen with a floor of 32: 3000 gives 50 and
    // 1920 gives 32, while 1366 would give 22 and is raised.
    EXPECT_TRUE(PinDialog::styleForScreenWidth(1366).startsWith(QStringLiteral("font: 32px ")));
    EXPECT_TRUE(PinDialog::styleForScreenWidth(3000).startsWith(QStringLiteral("font: 50px ")));
}

TEST(PinDialogTest, ShowsThePasswordAtTheTopAndDragsOnlyAlongTheEdge) {
    PinDialog* pin = PinDialog::instance();
    settings::setDevicePassword(QStringLiteral("246810"));
    emit pin->SignalUpdate();
    spin(100);
    ASSERT_TRUE(pin->isVisible());
    EXPECT_EQ(pin->labelText(), QStringLiteral("246810"));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(pin->y(), area.y());
    // QRect::right() is the last pixel inside, so a 1920 wide area starting at 0 gives 1919 - 200
    // = 1719. The tolerance covers that off-by-one.
    EXPECT_NEAR(pin->x() + pin->width(), area.right() - 200, 2);
    const QPoint start = pin->mapToGlobal(QPoint(5, 5));
    // Takes global points and maps them at each send, because the panel moves during the drag and
    // its local coordinates move with it.
    auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
        QMouseEvent e(type, pin->mapFromGlobal(global), global, Qt::LeftButton, buttons,
                      Qt::NoModifier);
        QApplication::sendEvent(pin, &e);
    };
    send(QEvent::MouseButtonPress, start, Qt::LeftButton);
    send(QEvent::MouseMove, start + QPoint(-300, 200), Qt::LeftButton);
    EXPECT_EQ(pin->y(), 0);
    // Read before the release, to show that neither the release nor later events move the panel
    // from where the drag put it.
    const int draggedX = pin->x();
    send(QEvent::MouseButtonRelease, start + QPoint(-300, 200), Qt::NoButton);
    spin(100);
    EXPECT_TRUE(pin->isVisible());
    EXPECT_EQ(pin->x(), draggedX);
    // An empty password hides the panel. No events are processed before the check, so the signal
    // must take effect at once.
    settings::setDevicePassword(QString());
    emit pin->SignalUpdate();
    EXPECT_FALSE(pin->isVisible());
}
