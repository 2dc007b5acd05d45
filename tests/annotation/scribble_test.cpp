// The drawing surface: strokes through midpoints as quadratic curves (checked on the
// image against the curve each point sequence must give), jitter, dots, widths, image
// growth, clearing, and that every inked pixel reaches the screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPainterPath>
#include <cmath>
#include <vector>

#include "../presentation/guitest.h"
#include "annotation/scribblearea.h"

namespace {

void mouse(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent e(type, QPointF(p), QPointF(w->mapToGlobal(p)), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Press at the first point, move through the middle ones, release at the last.
void stroke(QWidget* w, const std::vector<QPoint>& points) {
    mouse(w, QEvent::MouseButtonPress, points.front(), Qt::LeftButton, Qt::LeftButton);
    for (size_t i = 1; i + 1 < points.size(); ++i)
        mouse(w, QEvent::MouseMove, points[i], Qt::NoButton, Qt::LeftButton);
    mouse(w, QEvent::MouseButtonRelease, points.back(), Qt::LeftButton, Qt::NoButton);
}

bool inked(const QImage& image, int x, int y) { return qAlpha(image.pixel(x, y)) > 1; }

// Samples of the expected stroke: pieces given as straight lines (2 points) or
// quadratic curves (start, control, end).
std::vector<QPointF> samples(const std::vector<std::vector<QPointF>>& pieces) {
    std::vector<QPointF> out;
    for (const auto& p : pieces) {
        for (int i = 0; i <= 200; ++i) {
            const double t = i / 200.0;
            if (p.size() == 2)
                out.push_back(p[0] * (1 - t) + p[1] * t);
            else
                out.push_back(p[0] * (1 - t) * (1 - t) + p[1] * 2 * t * (1 - t) + p[2] * t * t);
        }
    }
    return out;
}

double distance(QPointF a, const std::vector<QPointF>& curve) {
    double best = 1e9;
    for (const QPointF& c : curve)
        best = std::min(best, std::hypot(a.x() - c.x(), a.y() - c.y()));
    return best;
}

struct Case {
    const char* name;
    std::vector<QPoint> points;
    std::vector<std::vector<QPointF>> expected;  // empty: a dot at the only point
};

}  // namespace

class Scribble : public ::testing::Test {
protected:
    void SetUp() override {
        // Shown off screen: resize events arrive at once, nothing covers the display.
        area.setAttribute(Qt::WA_DontShowOnScreen);
        area.show();
        area.resize(640, 480);  // the image grows to 768 x 608
    }
    ScribbleArea area;
};

TEST_F(Scribble, StrokesFollowTheMidpointCurveOfTheirPoints) {
    const Case cases[] = {
        {"straight line: pieces meet at midpoints, the release draws the last straight bit",
         {{50, 50}, {90, 50}, {130, 50}, {170, 50}},
         {{{50, 50}, {50, 50}, {70, 50}}, {{70, 50}, {90, 50}, {110, 50}}, {{110, 50}, {170, 50}}}},
        {"corner: the curve bends at the midpoints and cuts the corner",
         {{100, 100}, {200, 100}, {200, 200}, {200, 200}},
         {{{100, 100}, {100, 100}, {150, 100}},
          {{150, 100}, {200, 100}, {200, 150}},
          {{200, 150}, {200, 200}}}},
        {"zig-zag",
         {{300, 300}, {340, 260}, {380, 300}, {420, 260}, {420, 260}},
         {{{300, 300}, {300, 300}, {320, 280}},
          {{320, 280}, {340, 260}, {360, 280}},
          {{360, 280}, {380, 300}, {400, 280}},
          {{400, 280}, {420, 260}}}},
        {"single click", {{500, 400}, {500, 400}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        area.clearImage();
        stroke(&area, c.points);
        const QImage image = area.drawing();
        const std::vector<QPointF> curve = c.expected.empty()
                                               ? std::vector<QPointF>{QPointF(c.points.front())}
                                               : samples(c.expected);
        // Every inked pixel lies on the curve (pen 3: centre within 2.5 px), and the
        // whole curve is inked.
        int ink = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (inked(image, x, y)) {
                    ++ink;
                    ASSERT_LE(distance(QPointF(x + 0.5, y + 0.5), curve), 2.6) << x << "," << y;
                    // Only the pen colour (red) is mixed with the background.
                    EXPECT_EQ(qGreen(image.pixel(x, y)), 0);
                    EXPECT_EQ(qBlue(image.pixel(x, y)), 0);
                }
        EXPECT_GT(ink, 0);
        for (size_t i = 0; i < curve.size(); i += 7) {
            const QPoint p = curve[i].toPoint();
            EXPECT_TRUE(inked(image, p.x(), p.y()) || inked(image, p.x() - 1, p.y() - 1))
                << p.x() << "," << p.y();
        }
    }
    // The corner stroke leaves the corner itself empty (17 px from the curve).
    area.clearImage();
    stroke(&area, cases[1].points);
    EXPECT_FALSE(inked(area.drawing(), 199, 101));
    EXPECT_TRUE(inked(area.drawing(), 187, 112));
}

TEST_F(Scribble, OnePixelJitterDrawsNothingUntilTheMidpointMovesMoreThanTwo) {
    area.clearImage();
    mouse(&area, QEvent::MouseButtonPress, {50, 50}, Qt::LeftButton, Qt::LeftButton);
    auto anyInk = [&] {
        const QImage image = area.drawing();
        for (int y = 40; y < 60; ++y)
            for (int x = 40; x < 70; ++x)
                if (inked(image, x, y)) return true;
        return false;
    };
    for (int x = 51; x <= 54; ++x) {
        mouse(&area, QEvent::MouseMove, {x, 50}, Qt::NoButton, Qt::LeftButton);
        EXPECT_FALSE(anyInk()) << x;
    }
    mouse(&area, QEvent::MouseMove, {55, 50}, Qt::NoButton, Qt::LeftButton);
    EXPECT_TRUE(anyInk());
    // The piece ends at the rounded midpoint (53, 50) of (50, 50) and (55, 50).
    EXPECT_TRUE(inked(area.drawing(), 53, 50));
    EXPECT_FALSE(inked(area.drawing(), 56, 50));
    mouse(&area, QEvent::MouseButtonRelease, {55, 50}, Qt::LeftButton, Qt::NoButton);
}

TEST_F(Scribble, WidthAndColourApplyToTheNextStrokeAndClearLeavesAlphaOne) {
    area.clearImage();
    area.setPenWidth(13);
    area.setPenColor(QColor(0, 0, 255));
    stroke(&area, {{100, 200}, {200, 200}, {300, 200}, {300, 200}});
    const QImage image = area.drawing();
    EXPECT_EQ(image.pixelColor(200, 205), QColor(0, 0, 255));  // 5 px off the line
    EXPECT_FALSE(inked(image, 200, 209));
    area.clearImage();
    const QImage clear = area.drawing();
    for (int y = 0; y < clear.height(); y += 3)
        for (int x = 0; x < clear.width(); x += 3)
            ASSERT_EQ(clear.pixelColor(x, y), QColor(0, 0, 0, 1)) << x << "," << y;
}

TEST_F(Scribble, TheImageGrowsWithTheWidgetKeepsItsInkAndNeverShrinks) {
    area.clearImage();
    ASSERT_EQ(area.drawing().size(), QSize(768, 608));
    stroke(&area, {{20, 20}, {20, 20}});
    area.resize(700, 300);
    EXPECT_EQ(area.drawing().size(), QSize(768, 608));
    area.resize(900, 500);
    EXPECT_EQ(area.drawing().size(), QSize(1028, 628));
    EXPECT_TRUE(inked(area.drawing(), 20, 20));
    EXPECT_EQ(area.drawing().pixelColor(1000, 620), QColor(0, 0, 0, 1));
    area.resize(100, 100);
    EXPECT_EQ(area.drawing().size(), QSize(1028, 628));
}

// Each move repaints only a small rectangle; a sharp turn bends the new piece outside
// the rectangle of its end points, and that ink must still reach the screen.
TEST(ScribbleScreen, InkOfASharpTurnReachesTheScreen) {
    ScribbleArea area;
    area.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    area.setGeometry(0, 0, 800, 600);
    area.show();
    area.raise();
    ASSERT_TRUE(waitFor([&] { return area.isVisible(); }));
    spin(300);
    area.clearImage();
    mouse(&area, QEvent::MouseButtonPress, {400, 300}, Qt::LeftButton, Qt::LeftButton);
    mouse(&area, QEvent::MouseMove, {600, 300}, Qt::NoButton, Qt::LeftButton);
    spin(200);  // this piece is on the screen before the next one is drawn
    mouse(&area, QEvent::MouseMove, {400, 300}, Qt::NoButton, Qt::LeftButton);
    spin(200);
    // The second piece runs from (500, 300) out to x = 550 and back.
    ASSERT_TRUE(inked(area.drawing(), 545, 300));
    const QImage shot = screenShot();
    const QColor c = shot.pixelColor(545, 300);
    EXPECT_TRUE(c.red() > 200 && c.green() < 60 && c.blue() < 60) << c.name().toStdString();
    mouse(&area, QEvent::MouseButtonRelease, {400, 300}, Qt::LeftButton, Qt::NoButton);
    area.hide();
}
