#include "annotation/drawwindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMutex>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include "annotation/boardgeometry.h"
#include "annotation/drawcontrolsimpledialog.h"
#include "annotation/drawcontrolsimpledialogtool.h"
#include "annotation/openwindow.h"
#include "annotation/scribblearea.h"
#include "app/config.h"
#include "platform/compositor.h"
#include "presentation/stacking/overscreen.h"

namespace {
// Set by the constructor and cleared by the destructor.
DrawWindow* registered = nullptr;  // GUI thread
// Time for the floating button to leave the screen (and the windows below it to
// repaint) before the screen picture is taken.
constexpr int kSettleBeforeGrabMs = 100;

QRect primaryGeometry() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect(0, 0, 1920, 1080);
}
}  // namespace

DrawWindow::DrawWindow(QWidget* parent)
    : QMainWindow(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("DrawWindow"));
    setAttribute(Qt::WA_TranslucentBackground);
    area = new ScribbleArea(this);
    area->setPenColor(Qt::red);
    area->setPenWidth(3);
    area->clearImage();
    setCentralWidget(area);
    const QRect screen = primaryGeometry();
    resize(screen.width(), screen.height());
    move(screen.topLeft());

    controlBar = new DrawControlSimpleDialog(this);
    connect(controlBar, &DrawControlSimpleDialog::SignalClear, area, &ScribbleArea::clearImage);
    connect(controlBar, &DrawControlSimpleDialog::SignalColor, this, &DrawWindow::penColor);
    connect(controlBar, &DrawControlSimpleDialog::SignalValue, this, &DrawWindow::penWidth);
    connect(controlBar, &DrawControlSimpleDialog::SignalClose, this, &DrawWindow::close_click);

    openButton = new OpenWindow(this);
    connect(openButton, &OpenWindow::SignalClick, this, &DrawWindow::open_click);
    // The button shows while the board is hidden: it belongs over the screen the board
    // would cover, not over the hidden board.
    presentation::keepOverScreen(openButton, parent);

    // The pencil's tip is at the lower left of its picture.
    setCursor(QCursor(QPixmap(QStringLiteral(":/res/pencil2.png")), 0, 17));
    registered = this;
}

DrawWindow::~DrawWindow() {
    // A later board may have taken the place; its registration must survive this one's end.
    if (registered == this) registered = nullptr;
}

DrawWindow* DrawWindow::instance() {
    static QMutex creation;
    QMutexLocker locker(&creation);
    // The result needs no assignment, as the constructor registers the board. It runs with the
    // mutex held, so it must not call instance() itself: the mutex is not recursive.
    if (!registered) new DrawWindow(nullptr);
    return registered;
}

void DrawWindow::showOpenWindow() {
    // While opening is set, neither board nor button is visible; without that test the button
    // could come back and end up in the screen picture.
    if (isVisible() || opening || openButton->isVisible()) return;
    board::place(openButton);
    openButton->show();
    openButton->raise();
}

void DrawWindow::hideAll() {
    area->clearImage();
    hide();
    controlBar->hideTool();
    controlBar->hide();
    openButton->hide();
}

// The order matters, as the window raised last ends on top: the board first, then the bar and its
// panel, which the board would otherwise cover.
void DrawWindow::keepOnTop() {
    if (isVisible()) {
        raise();
        if (controlBar->isVisible()) controlBar->raise();
        if (controlBar->tool()->isVisible()) controlBar->tool()->raise();
    }
    if (openButton->isVisible()) openButton->raise();
}

void DrawWindow::open_click() {
    if (isVisible()) {
        showBoard();
        return;
    }
    if (opening) return;
    // Asked anew at each opening, since a compositing manager can start or stop in between.
    backdropMode = !platform::CompositorWatch::instance()->active();
    if (!backdropMode) {
        // Drops the picture left by an earlier opening without compositing.
        area->setBackdrop(QPixmap());
        showBoard();
        return;
    }
    // Without a compositing manager a translucent window shows black: show the screen
    // as it is now under the ink instead.
    opening = true;
    // With this as context object the call is dropped if the board is destroyed during the wait.
    QTimer::singleShot(kSettleBeforeGrabMs, this, [this] {
        opening = false;
        QScreen* screen = QGuiApplication::primaryScreen();
        area->setBackdrop(screen ? screen->grabWindow(0) : QPixmap());
        showBoard();
    });
}

void DrawWindow::showBoard() {
    if (!isVisible()) {
        show();
        raise();
    }
    // A bar already on the screen keeps the place it was dragged to.
    if (!controlBar->isVisible()) {
        board::place(controlBar);
        controlBar->show();
    }
    controlBar->raise();
    emit opened();
}

// The ink is cleared on closing, so the next opening starts with an empty board.
void DrawWindow::close_click() {
    area->clearImage();
    if (!openButton->isVisible()) {
        board::place(openButton);
        openButton->show();
        openButton->raise();
    }
    if (isVisible()) hide();
}

void DrawWindow::penColor(QColor newColor) {
    if (newColor.isValid()) area->setPenColor(newColor);
}

void DrawWindow::penWidth(int width) {
    // Width 0 is refused too: a QPen would take it as a one-pixel cosmetic line.
    if (width > 0) area->setPenWidth(width);
}

void DrawWindow::keyPressEvent(QKeyEvent* event) {
    // The board closes only through its control bar or the pen setting.
    event->accept();
}

// Refuses close requests from the window system; hide() sends no close event and still works.
void DrawWindow::closeEvent(QCloseEvent* event) { event->ignore(); }
