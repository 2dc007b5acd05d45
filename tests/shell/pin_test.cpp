// The on-screen password panel on an X server without a compositing manager (Xvfb):
// over a full-screen picture it must show its plate and nothing black around it.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include "app/settings.h"
#include "platform/compositor.h"
#include "presentation/pinDialog/pindialog.h"
#include "shelltest.h"

TEST(PinPanelWithoutCompositor, PlateOnlyNoBlackAroundIt) {
    ASSERT_FALSE(platform::CompositorWatch::instance()->active()) << "Xvfb runs no compositor";
    const QColor picture(40, 160, 60);
    QWidget backdrop(nullptr, Qt::FramelessWindowHint);
    backdrop.setAutoFillBackground(true);
    QPalette palette = backdrop.palette();
    palette.setColor(QPalette::Window, picture);
    backdrop.setPalette(palette);
    backdrop.setGeometry(QGuiApplication::primaryScreen()->geometry());
    backdrop.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop));

    PinDialog* pin = PinDialog::instance();
    settings::setDevicePassword(QStringLiteral("8642"));
    emit pin->SignalUpdate();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pin));
    pin->raise();
    const QRect plate = pin->frameGeometry();
    QImage shot;
    // Wait until the panel has been painted on the screen.
    ASSERT_TRUE(waitFor([&] {
        shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        return near(shot.pixelColor(plate.center().x(), plate.top() + 2), Qt::white, 8);
    }));

    int black = 0, foreign = 0;
    auto isBlack = [](QColor c) { return c.red() < 40 && c.green() < 40 && c.blue() < 40; };
    // A ring of 12 pixels around the panel shows the picture only.
    const QRect ring = plate.adjusted(-12, -12, 12, 12).intersected(shot.rect());
    for (int y = ring.top(); y <= ring.bottom(); ++y)
        for (int x = ring.left(); x <= ring.right(); ++x) {
            if (plate.contains(x, y)) continue;
            const QColor c = shot.pixelColor(x, y);
            black += isBlack(c);
            if (!near(c, picture, 4) && foreign++ < 5)
                ADD_FAILURE() << "ring " << x - plate.left() << "," << y - plate.top() << " "
                              << c.name().toStdString();
        }
    EXPECT_EQ(black, 0);
    EXPECT_EQ(foreign, 0);
    // Inside, the plate's margin is its own opaque white up to the edge; the cut
    // lower corners show the picture, never black.
    for (int y = plate.top(); y <= plate.bottom(); ++y)
        for (int x = plate.left(); x <= plate.right(); ++x) {
            const bool margin = x - plate.left() < 4 || plate.right() - x < 4 ||
                                y - plate.top() < 3 || plate.bottom() - y < 3;
            if (!margin) continue;
            const QColor c = shot.pixelColor(x, y);
            black += isBlack(c);
            if (!near(c, Qt::white, 8) && !near(c, picture, 40) && foreign++ < 5)
                ADD_FAILURE() << "margin " << x - plate.left() << "," << y - plate.top() << " "
                              << c.name().toStdString() << " plate " << plate.width() << "x"
                              << plate.height();
        }
    EXPECT_EQ(black, 0);
    EXPECT_EQ(foreign, 0);
    EXPECT_LT(plate.width(), 400) << "the panel is sized to its plate";
    settings::setDevicePassword(QString());
    emit pin->SignalUpdate();
}
