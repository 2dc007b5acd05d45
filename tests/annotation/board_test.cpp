// The board over a mirrored sender window on the real X server: real pointer input
// from xdotool, screen shots, the floating button after each arrangement, the click
// rule, the tool panel, saving, stacking order, and the mirror's back-channel staying
// silent while the board takes the pointer.
#include <xcb/xcb.h>

#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "../mirror/h264stream.h"
#include "../mirror/playertesthelpers.h"
#include "annotation/boardgeometry.h"
#include "annotation/drawcontrolsimpledialog.h"
#include "annotation/drawcontrolsimpledialogtool.h"
#include "annotation/drawwindow.h"
#include "annotation/openwindow.h"
#include "annotation/scribblearea.h"
#include "app/settings.h"
#include "boardtest.h"
#include "platform/compositor.h"
#include "presentation/client_window.h"
#include "presentation/client_window_manager.h"
#include "shell/toast/toastdialog.h"

using namespace boardtest;

namespace {

const QColor kPicture(0, 0, 255);  // the mirrored sender's screen

bool isRed(QColor c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; }

// X stacking order of the root's children, bottom to top.
std::vector<xcb_window_t> stacking() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    std::vector<xcb_window_t> out;
    if (!tree) return out;
    xcb_window_t* children = xcb_query_tree_children(tree);
    out.assign(children, children + xcb_query_tree_children_length(tree));
    free(tree);
    return out;
}

// Top-level X window of a widget (Qt may wrap it in nothing else without a window
// manager).
int stackIndex(QWidget* w) {
    const auto order = stacking();
    for (size_t i = 0; i < order.size(); ++i)
        if (order[i] == xcb_window_t(w->winId())) return int(i);
    return -1;
}

}  // namespace

class Board : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new QTemporaryDir();
        const QString path = dir->filePath(QStringLiteral("blue.h264"));
        QString err;
        const QString green = dir->filePath(QStringLiteral("green.h264"));
        const QStringList fast{QStringLiteral("-preset"), QStringLiteral("ultrafast")};
        ok = testh264::encode(path, QStringLiteral("color=c=blue:size=1280x720:rate=30"), 10, fast,
                              &err) &&
             testh264::load(path, true, &stream) &&
             testh264::encode(green, QStringLiteral("color=c=0x00ff00:size=1280x720:rate=30"), 10,
                              fast, &err) &&
             testh264::load(green, true, &greenStream);
    }
    static void TearDownTestSuite() { delete dir; }

    void SetUp() override {
        ASSERT_TRUE(ok) << "ffmpeg could not make the mirror stream";
        manager = client_window_manager::instance();
        board = manager->annotationBoard();
        settings::setDevicePassword(QString());
        settings::setMultiScreenEnabled(false);
        settings::setPenEnabled(true);
        board->penColor(Qt::red);
        board->penWidth(3);
        ASSERT_TRUE(link.open());
        // A sender mirrors its (blue) screen; it keeps its session alive meanwhile.
        sender = manager->getWindow(QStringLiteral("10.8.0.1"));
        sender->setBackChannel(link.receiverSide);
        sender->changeToWidget(client_window::Mirror);
        sender->mirrorOpen(stream.config.constData(), int(stream.config.size()));
        onWorker([&] {
            for (const QByteArray& unit : stream.units)
                sender->mirrorPushPacket(unit);
        });
        keepAlive.setInterval(1000);
        QObject::connect(&keepAlive, &QTimer::timeout, sender,
                         [this] { sender->mirrorKeepAlive(); });
        keepAlive.start();
        ASSERT_TRUE(waitFor([] { return near(screenShot().pixelColor(960, 540), kPicture); }))
            << "the mirrored picture did not appear";
        link.readSent();
    }
    void TearDown() override {
        keepAlive.stop();
        board->hideAll();
        sender->changeToWidget(client_window::Nothing);
        sender->setBackChannel(nullptr);
        settings::setPenEnabled(false);
    }

    // Opens the board through its floating button, as a presenter does.
    void openBoard() {
        ASSERT_TRUE(board->openWindow()->isVisible());
        ASSERT_TRUE(click(centre(board->openWindow())));
        ASSERT_TRUE(
            waitFor([&] { return board->isVisible() && board->controlDialog()->isVisible(); }));
        spin(300);
    }
    void openToolPanel() {
        DrawControlSimpleDialogTool* tool = board->controlDialog()->tool();
        ASSERT_TRUE(click(centre(board->controlDialog()->penButton())));
        ASSERT_TRUE(waitFor([&] {
            return tool->isVisible() && !tool->animating() && tool->height() == tool->openHeight();
        }));
        spin(200);
    }

    static inline QTemporaryDir* dir = nullptr;
    static inline testh264::Stream stream;
    static inline testh264::Stream greenStream;
    static inline bool ok = false;
    client_window_manager* manager = nullptr;
    DrawWindow* board = nullptr;
    client_window* sender = nullptr;
    playertest::BackChannel link;
    QTimer keepAlive;
};

TEST(BoardGeometry, SizesAndPlacementAt1366And1920) {
    EXPECT_EQ(board::openWindowSide(1366), 69);
    EXPECT_EQ(board::openWindowSide(1920), 69);
    EXPECT_EQ(board::openWindowSide(3840), 139);
    EXPECT_EQ(board::controlBarSize(1366), QSize(200, 50));
    EXPECT_EQ(board::controlBarSize(1920), QSize(200, 50));
    EXPECT_EQ(board::controlBarSize(3840), QSize(399, 99));
    EXPECT_EQ(board::toolPanelHeight(200), 57);
    struct Case {
        QRect available;
        QSize widget;
        QPoint expected;
    };
    const Case cases[] = {
        // 1366 x 768 with a 40-pixel task bar at the bottom.
        {QRect(0, 0, 1366, 728), QSize(200, 50), QPoint(1155, 508)},
        {QRect(0, 0, 1366, 728), QSize(69, 69), QPoint(1286, 508)},
        {QRect(0, 0, 1920, 1080), QSize(200, 50), QPoint(1709, 755)},
        {QRect(0, 0, 1920, 1080), QSize(69, 69), QPoint(1840, 755)},
        // Task bar at the top: the area starts lower.
        {QRect(0, 40, 1920, 1040), QSize(200, 50), QPoint(1709, 755)},
    };
    for (const Case& c : cases) {
        const QPoint p = board::placement(c.available, c.widget);
        EXPECT_EQ(p, c.expected) << c.available.width() << " " << c.widget.width();
        // 11 pixels in from the right edge of the area.
        EXPECT_EQ(c.available.right() - (p.x() + c.widget.width() - 1), 11);
    }
}

TEST_F(Board, IsTheManagersBoardCoveringThePrimaryScreenWithThePencilCursor) {
    EXPECT_EQ(DrawWindow::instance(), board);
    const Qt::WindowFlags flags = board->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(board->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(board->geometry(), QGuiApplication::primaryScreen()->geometry());
    EXPECT_EQ(board->cursor().hotSpot(), QPoint(0, 17));
    EXPECT_FALSE(board->cursor().pixmap().isNull());
    EXPECT_EQ(board->scribbleArea()->currentPenColor(), QColor(Qt::red));
    EXPECT_EQ(board->scribbleArea()->currentPenWidth(), 3);
}

TEST_F(Board, FloatingButtonFollowsThePenSettingAfterEachArrangement) {
    OpenWindow* button = board->openWindow();
    board->hideAll();
    settings::setPenEnabled(false);
    sender->changeToWidget(client_window::Mirror);  // a new arrangement
    spin(200);
    EXPECT_FALSE(button->isVisible());

    settings::setPenEnabled(true);
    sender->changeToWidget(client_window::Mirror);
    ASSERT_TRUE(waitFor([&] { return button->isVisible(); }));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(button->pos(), board::placement(available, button->size()));
    // On the screen, above the sender's picture.
    ASSERT_TRUE(waitFor([&] {
        return stackIndex(button) > stackIndex(manager->containerWidget()) &&
               stackIndex(manager->containerWidget()) >= 0;
    }));

    // The main window's pen switch turns it off.
    board->hideAll();
    EXPECT_FALSE(button->isVisible());
    EXPECT_FALSE(board->isVisible());
}

TEST_F(Board, StrokesDotsColourWidthAndClearWithRealPointerOverTheMirror) {
    const QRect buttonArea = board->openWindow()->geometry();
    openBoard();
    // Without a compositing manager (Xvfb) the board shows the screen as it was.
    EXPECT_EQ(board->showsBackdrop(), !platform::CompositorWatch::instance()->active());
    QImage shot = screenShot();
    // The floating button had left the screen before the picture was taken (its
    // lower part; the control bar now covers the upper part).
    const QPoint below(buttonArea.center().x(), buttonArea.bottom() - 4);
    ASSERT_FALSE(board->controlDialog()->frameGeometry().contains(below));
    EXPECT_TRUE(near(shot.pixelColor(below), kPicture))
        << shot.pixelColor(below).name().toStdString();
    EXPECT_TRUE(near(shot.pixelColor(960, 540), kPicture))
        << shot.pixelColor(960, 540).name().toStdString();
    EXPECT_TRUE(near(shot.pixelColor(100, 900), kPicture));

    // A stroke along y = 300.
    ASSERT_TRUE(
        drag({{300, 300}, {400, 300}, {500, 300}, {600, 300}, {700, 300}, {800, 300}, {900, 300}}));
    ASSERT_TRUE(waitFor([&] { return isRed(screenShot().pixelColor(600, 300)); }));
    shot = screenShot();
    for (int x = 310; x <= 890; x += 10)
        EXPECT_TRUE(isRed(shot.pixelColor(x, 300))) << x;
    // Nowhere far from the path: scan the screen outside the control bar.
    const QRect bar = board->controlDialog()->frameGeometry().adjusted(-2, -2, 2, 2);
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2)
            if (isRed(shot.pixelColor(x, y)) && !bar.contains(x, y)) {
                ASSERT_TRUE(x >= 296 && x <= 904 && std::abs(y - 300) <= 3) << x << "," << y;
            }
    EXPECT_TRUE(near(shot.pixelColor(600, 310), kPicture));

    // A click is a dot of the pen's width.
    ASSERT_TRUE(click({600, 600}));
    ASSERT_TRUE(waitFor([&] { return isRed(screenShot().pixelColor(600, 600)); }));
    EXPECT_TRUE(near(screenShot().pixelColor(600, 604), kPicture));

    // Yellow, 13 pixels: the next stroke only.
    openToolPanel();
    DrawControlSimpleDialogTool* tool = board->controlDialog()->tool();
    ASSERT_TRUE(click(centre(tool->colorButton(5))));
    ASSERT_TRUE(click(centre(tool->sizeButton(2))));
    ASSERT_TRUE(waitFor([&] { return board->scribbleArea()->currentPenWidth() == 13; }));
    EXPECT_EQ(board->scribbleArea()->currentPenColor(), QColor(255, 255, 0));
    EXPECT_TRUE(board->controlDialog()->penButton()->styleSheet().contains(
        QStringLiteral("background: #ffff00;")));
    ASSERT_TRUE(drag({{300, 700}, {500, 700}, {700, 700}, {900, 700}}));
    ASSERT_TRUE(
        waitFor([&] { return near(screenShot().pixelColor(600, 705), QColor(255, 255, 0)); }));
    shot = screenShot();
    EXPECT_TRUE(near(shot.pixelColor(600, 695), QColor(255, 255, 0)));
    EXPECT_TRUE(near(shot.pixelColor(600, 712), kPicture));
    EXPECT_TRUE(isRed(shot.pixelColor(600, 300)));  // the earlier stroke kept its colour

    // Black shows the white pen icon on black.
    ASSERT_TRUE(click(centre(tool->colorButton(0))));
    ASSERT_TRUE(
        waitFor([&] { return board->scribbleArea()->currentPenColor() == QColor(0, 0, 0); }));
    EXPECT_TRUE(board->controlDialog()->penButton()->styleSheet().contains(
        QStringLiteral("pen_stete_white.png")));

    // Clear leaves only the alpha-1 background: the picture shows again everywhere.
    ASSERT_TRUE(click(centre(board->controlDialog()->clearButton())));
    ASSERT_TRUE(waitFor([&] { return near(screenShot().pixelColor(600, 300), kPicture); }));
    shot = screenShot();
    EXPECT_TRUE(near(shot.pixelColor(600, 700), kPicture));
    EXPECT_TRUE(near(shot.pixelColor(600, 600), kPicture));
    const QImage ink = board->scribbleArea()->drawing();
    for (int y = 0; y < ink.height(); y += 4)
        for (int x = 0; x < ink.width(); x += 4)
            ASSERT_EQ(ink.pixelColor(x, y), QColor(0, 0, 0, 1));

    // The board took every press: nothing went back to the sender.
    EXPECT_TRUE(link.readSent().isEmpty());

    // Close: the board hides, the floating button comes back, the pointer reaches
    // the mirrored window again.
    ASSERT_TRUE(click(centre(board->controlDialog()->hideButton())));
    ASSERT_TRUE(waitFor([&] { return !board->isVisible() && board->openWindow()->isVisible(); }));
    EXPECT_FALSE(board->controlDialog()->isVisible());
    EXPECT_FALSE(tool->isVisible());
    ASSERT_TRUE(click({960, 540}));
    EXPECT_FALSE(link.readSent().isEmpty());
    // Pen colour and width survive the close.
    EXPECT_EQ(board->scribbleArea()->currentPenWidth(), 13);
}

TEST_F(Board, AHeldButtonDragsTheBarAndTheToolPanelRidesOnIt) {
    openBoard();
    DrawControlSimpleDialog* bar = board->controlDialog();
    DrawControlSimpleDialogTool* tool = bar->tool();
    const QPoint start = bar->pos();
    const QPoint grip = centre(bar->penButton());
    // Press, move 300 px left, release 300 ms after the press: a drag, not a click.
    ASSERT_TRUE(xdo(at(grip) + QStringList{QStringLiteral("mousedown"), QStringLiteral("1")} +
                    at(grip - QPoint(150, 0)) + at(grip - QPoint(300, 0)) +
                    QStringList{QStringLiteral("sleep"), QStringLiteral("0.3"),
                                QStringLiteral("mouseup"), QStringLiteral("1")}));
    ASSERT_TRUE(waitFor([&] { return bar->pos() == start - QPoint(300, 0); }));
    spin(400);
    EXPECT_TRUE(!tool->isVisible() || tool->height() == 0) << "the drag opened the panel";

    // A quick tap opens the panel; dragging the bar then carries it along.
    openToolPanel();
    const QPoint grip2 = centre(bar->penButton());
    ASSERT_TRUE(xdo(at(grip2) + QStringList{QStringLiteral("mousedown"), QStringLiteral("1")} +
                    at(grip2 + QPoint(0, 100)) + at(grip2 + QPoint(100, 100)) +
                    QStringList{QStringLiteral("sleep"), QStringLiteral("0.3"),
                                QStringLiteral("mouseup"), QStringLiteral("1")}));
    ASSERT_TRUE(waitFor([&] { return bar->pos() == start + QPoint(-200, 100); }));
    spin(400);
    EXPECT_EQ(tool->height(), tool->openHeight()) << "the drag closed the panel";
    EXPECT_EQ(tool->geometry().bottom(), bar->geometry().top());
    EXPECT_EQ(tool->x(), bar->x());

    // The floating button: a long press drags it and does not open the board.
    ASSERT_TRUE(click(centre(bar->hideButton())));
    ASSERT_TRUE(waitFor([&] { return board->openWindow()->isVisible(); }));
    OpenWindow* button = board->openWindow();
    const QPoint buttonStart = button->pos();
    const QPoint g = centre(button);
    ASSERT_TRUE(xdo(at(g) + QStringList{QStringLiteral("mousedown"), QStringLiteral("1")} +
                    at(g - QPoint(50, 50)) + at(g - QPoint(100, 100)) +
                    QStringList{QStringLiteral("sleep"), QStringLiteral("0.3"),
                                QStringLiteral("mouseup"), QStringLiteral("1")}));
    ASSERT_TRUE(waitFor([&] { return button->pos() == buttonStart - QPoint(100, 100); }));
    spin(400);
    EXPECT_FALSE(board->isVisible());
    EXPECT_TRUE(button->isVisible());
}

TEST_F(Board, SavedPictureHoldsTheDrawingAndTheScreenButNotTheBar) {
    openBoard();
    openToolPanel();
    ASSERT_TRUE(click(centre(board->controlDialog()->tool()->colorButton(1))));  // red
    ASSERT_TRUE(drag({{200, 200}, {400, 200}, {600, 200}, {800, 200}}));
    ASSERT_TRUE(waitFor([&] { return isRed(screenShot().pixelColor(500, 200)); }));
    const QRect barArea = board->controlDialog()->frameGeometry();
    const QRect toolArea = board->controlDialog()->tool()->frameGeometry();

    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("picture.jpg"));  // PNG whatever the name
    QString startedAt;
    QString savedTo = QStringLiteral("<none>");
    int contrast = -1;
    QObject::connect(board->controlDialog(), &DrawControlSimpleDialog::saved, board,
                     [&](const QString& p) { savedTo = p; });
    QTimer chooser;
    QObject::connect(&chooser, &QTimer::timeout, board, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        chooser.stop();
        startedAt = dialog->selectedFiles().value(0);
        // Readable: the name field's text stands out from its ground.
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (field)
            contrast = std::abs(field->palette().color(QPalette::Text).lightness() -
                                field->palette().color(QPalette::Base).lightness());
        // Typed into the name field: selectFile() leaves the field alone once it has
        // the focus, which the window manager gives at a time of its own.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(path);
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    chooser.start(50);
    ASSERT_TRUE(click(centre(board->controlDialog()->saveButton())));
    ASSERT_TRUE(waitFor([&] { return savedTo != QStringLiteral("<none>"); }, 20000));
    chooser.stop();
    EXPECT_EQ(savedTo, path);
    EXPECT_TRUE(startedAt.startsWith(DrawControlSimpleDialog::saveFolder() + QLatin1Char('/')))
        << startedAt.toStdString();
    EXPECT_TRUE(startedAt.endsWith(QStringLiteral(".png")));
    EXPECT_GT(contrast, 120);
    // The person at the PC is told where it went.
    EXPECT_TRUE(ToastDialog::instance()->messageText().contains(path))
        << ToastDialog::instance()->messageText().toStdString();

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.read(8).startsWith("\x89PNG"));
    file.close();
    const QImage saved(path, "PNG");
    ASSERT_EQ(saved.size(), QSize(1920, 1080));
    EXPECT_TRUE(isRed(saved.pixelColor(500, 200)));
    EXPECT_TRUE(near(saved.pixelColor(500, 230), kPicture));
    // Where the bar and the open panel were, the picture shows: both were hidden for
    // the grab, and both are back afterwards.
    for (const QRect& r : {barArea, toolArea})
        for (int y = r.top() + 2; y < r.bottom() - 1; y += 3)
            for (int x = r.left() + 2; x < r.right() - 1; x += 3)
                ASSERT_TRUE(near(saved.pixelColor(x, y), kPicture)) << x << "," << y;
    EXPECT_TRUE(board->controlDialog()->isVisible());
    EXPECT_TRUE(board->controlDialog()->tool()->isVisible());
}

TEST(BoardSaveFolder, PicturesWhenThereIsNoDesktop) {
    QTemporaryDir home;
    const QByteArray before = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_CONFIG_HOME");  // no user-dirs.dirs naming a Desktop elsewhere
    const QString without = DrawControlSimpleDialog::saveFolder();
    QDir(home.path()).mkpath(QStringLiteral("Desktop"));
    const QString with = DrawControlSimpleDialog::saveFolder();
    qputenv("HOME", before);
    if (!config.isNull()) qputenv("XDG_CONFIG_HOME", config);
    EXPECT_EQ(without.toStdString(), home.filePath(QStringLiteral("Pictures")).toStdString());
    EXPECT_TRUE(QDir(without).exists());
    EXPECT_EQ(with.toStdString(), home.filePath(QStringLiteral("Desktop")).toStdString());
}

TEST_F(Board, StaysAboveTheSendersWindowsAndIgnoresKeysAndCloseRequests) {
    openBoard();
    QWidget* container = manager->containerWidget();
    // Another arrangement raises the container; the open board stays above it.
    sender->changeToWidget(client_window::Mirror);
    spin(300);
    const int c = stackIndex(container), b = stackIndex(board),
              bar = stackIndex(board->controlDialog());
    ASSERT_GE(c, 0);
    EXPECT_GT(b, c);
    EXPECT_GT(bar, b);
    // Keys and the window system's close request leave it open.
    ASSERT_TRUE(xdo(at({500, 500}) + QStringList{QStringLiteral("key"), QStringLiteral("Escape"),
                                                 QStringLiteral("key"), QStringLiteral("alt+F4")}));
    EXPECT_FALSE(board->close());
    spin(300);
    EXPECT_TRUE(board->isVisible());
    EXPECT_TRUE(board->controlDialog()->isVisible());
    // Closing and reopening shows an empty board.
    ASSERT_TRUE(drag({{300, 400}, {600, 400}, {900, 400}}));
    ASSERT_TRUE(waitFor([&] { return isRed(screenShot().pixelColor(600, 400)); }));
    ASSERT_TRUE(click(centre(board->controlDialog()->hideButton())));
    ASSERT_TRUE(waitFor([&] { return board->openWindow()->isVisible(); }));
    openBoard();
    EXPECT_TRUE(near(screenShot().pixelColor(600, 400), kPicture));

    // The sender's picture changes while the board is closed: reopening shows the new
    // one (without a compositor the picture under the ink is taken at each opening).
    ASSERT_TRUE(click(centre(board->controlDialog()->hideButton())));
    ASSERT_TRUE(waitFor([&] { return board->openWindow()->isVisible(); }));
    sender->mirrorOpen(greenStream.config.constData(), int(greenStream.config.size()));
    onWorker([&] {
        for (const QByteArray& unit : greenStream.units)
            sender->mirrorPushPacket(unit);
    });
    ASSERT_TRUE(waitFor([] { return near(screenShot().pixelColor(960, 540), QColor(0, 255, 0)); }));
    openBoard();
    EXPECT_TRUE(near(screenShot().pixelColor(960, 540), QColor(0, 255, 0)));
    EXPECT_TRUE(near(screenShot().pixelColor(100, 100), QColor(0, 255, 0)));
}

// With a compositing manager the board is really translucent: the live picture shows
// through it, and the board takes no picture of the screen.
TEST_F(Board, WithACompositorTheBoardIsTranslucentOverTheLivePicture) {
    QProcess compositor;
    compositor.start(QStringLiteral("xcompmgr"), {QStringLiteral("-n")});
    if (!compositor.waitForStarted(5000)) GTEST_SKIP() << "xcompmgr is not installed";
    auto* watch = platform::CompositorWatch::instance();
    const bool seen = waitFor([&] { return watch->active(); });
    if (seen) {
        openBoard();
        EXPECT_FALSE(board->showsBackdrop());
        EXPECT_TRUE(waitFor([] { return near(screenShot().pixelColor(960, 540), kPicture); }));
        EXPECT_TRUE(drag({{300, 500}, {600, 500}, {900, 500}}));
        EXPECT_TRUE(waitFor([&] { return isRed(screenShot().pixelColor(600, 500)); }));
        EXPECT_TRUE(near(screenShot().pixelColor(600, 520), kPicture));
        EXPECT_TRUE(link.readSent().isEmpty());
        board->hideAll();
    }
    compositor.terminate();
    compositor.waitForFinished(5000);
    ASSERT_TRUE(seen) << "the compositing manager was not seen";
    EXPECT_TRUE(waitFor([&] { return !watch->active(); }));
}
