// Drawing a long stroke on the annotation board: 2,000 pointer motion events at
// 1920 x 1080 through Qt's window-system event path, each followed by the repaint it
// asks for (painted and sent to the X server), against a bare QPainter line of the
// same segments on an image of the same size and format in the same run. A third
// figure repaints the whole board for every event: the dirty rectangles must keep the
// board's cost near the segment's, far from the screen's.
//
//   annotation_bench [--events N]     (needs DISPLAY)
#include <time.h>

#include <QApplication>
#include <QPainter>
#include <QTest>
#include <cmath>
#include <cstdio>
#include <vector>

#include "annotation/drawwindow.h"
#include "annotation/scribblearea.h"

namespace {

// The machine is shared: CPU time of this process is the fair measure; the X server's
// own work on the repaints is not in it.
double cpuNow() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;
}

std::vector<QPoint> strokePoints(int n, QSize screen) {
    // A wave across the screen: steps of about 6 pixels, so each event draws.
    std::vector<QPoint> points;
    const double step = double(screen.width() - 200) / n;
    for (int i = 0; i < n; ++i) {
        const double x = 100 + i * step;
        const double y = screen.height() / 2 + 0.3 * screen.height() * std::sin(i / 40.0);
        points.emplace_back(int(std::lround(x)), int(std::lround(y)));
    }
    return points;
}

double boardRun(DrawWindow& board, const std::vector<QPoint>& points, bool fullRepaint) {
    QWindow* window = board.windowHandle();
    ScribbleArea* area = board.scribbleArea();
    area->clearImage();
    QCoreApplication::processEvents();
    const double t0 = cpuNow();
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, points.front());
    for (size_t i = 1; i < points.size(); ++i) {
        QTest::mouseMove(window, points[i]);
        if (fullRepaint) area->update();
        QCoreApplication::processEvents();
    }
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, points.back());
    QCoreApplication::processEvents();
    return (cpuNow() - t0) / double(points.size() - 1);
}

double bareLineRun(const QImage& like, const std::vector<QPoint>& points) {
    QImage image(like.size(), like.format());
    image.fill(QColor(0, 0, 0, 1));
    const QPen pen(Qt::red, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    const double t0 = cpuNow();
    for (size_t i = 1; i < points.size(); ++i) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(pen);
        painter.drawLine(points[i - 1], points[i]);
    }
    return (cpuNow() - t0) / double(points.size() - 1);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int events = 2000;
    for (int i = 1; i + 1 < argc; ++i)
        if (QByteArray(argv[i]) == "--events") events = QByteArray(argv[i + 1]).toInt();
    DrawWindow board;
    board.show();
    board.raise();
    if (!QTest::qWaitForWindowExposed(&board)) {
        std::fprintf(stderr, "the board did not appear\n");
        return 1;
    }
    const QSize screen = board.size();
    const std::vector<QPoint> points = strokePoints(events + 1, screen);
    double length = 0;
    for (size_t i = 1; i < points.size(); ++i)
        length += std::hypot(points[i].x() - points[i - 1].x(), points[i].y() - points[i - 1].y());
    // Warm-up of both paths, then the best of five runs each.
    boardRun(board, points, false);
    bareLineRun(board.scribbleArea()->drawing(), points);
    double boardUs = 1e9, lineUs = 1e9, fullUs = 1e9;
    for (int run = 0; run < 5; ++run) {
        boardUs = std::min(boardUs, boardRun(board, points, false));
        lineUs = std::min(lineUs, bareLineRun(board.scribbleArea()->drawing(), points));
    }
    fullUs = boardRun(board, points, true);
    std::printf("stroke: %d motion events on %dx%d, mean segment %.1f px\n", events, screen.width(),
                screen.height(), length / events);
    std::printf("board, event + dirty-rect repaint: %.1f us CPU per event\n", boardUs);
    std::printf("board, event + whole-screen repaint: %.1f us CPU per event (%.1fx the board)\n",
                fullUs, fullUs / boardUs);
    std::printf("bare QPainter line, same segments and image: %.1f us CPU per segment\n", lineUs);
    std::printf("ratio board/bare-line per segment: %.2f\n", boardUs / lineUs);
    return 0;
}
