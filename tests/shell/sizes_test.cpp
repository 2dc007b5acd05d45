// The shell's windows measured on the X server they are shown on (xwininfo), for the
// screen the test runs under; ctest runs it on 1366, 1920 and 3840 pixel wide screens.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

#include "shell/custommessagebox.h"
#include "shell/messagebox.h"
#include "shell/tavoramain.h"
#include "shell/wizardwindow.h"
#include "shelltest.h"

namespace {
// The size of a window as the X server has it.
QSize xSize(QWidget* window) {
    QProcess info;
    info.start(QStringLiteral("xwininfo"),
               {QStringLiteral("-id"), QString::number(window->winId())});
    info.waitForFinished(10000);
    const QString out = QString::fromUtf8(info.readAllStandardOutput());
    const auto w = QRegularExpression(QStringLiteral("Width: (\\d+)")).match(out);
    const auto h = QRegularExpression(QStringLiteral("Height: (\\d+)")).match(out);
    return {w.captured(1).toInt(), h.captured(1).toInt()};
}

QSize shownSize(QWidget* window) {
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    QSize size;
    // The server may apply a resize a moment after the map.
    waitFor([&] { return (size = xSize(window)) == window->size(); }, 3000);
    return size;
}
}  // namespace

TEST(RealWindows, SizesOnThisScreen) {
    struct Row {
        int screen;
        QSize main, wizard, about, edit;
    };
    const Row rows[] = {
        {1366, {630, 400}, {800, 512}, {400, 130}, {343, 160}},
        {1920, {633, 401}, {800, 512}, {480, 156}, {343, 160}},
        {3840, {1267, 804}, {1597, 1022}, {960, 312}, {683, 318}},
    };
    const int width = QGuiApplication::primaryScreen()->geometry().width();
    const Row* row = nullptr;
    for (const Row& r : rows)
        if (r.screen == width) row = &r;
    ASSERT_TRUE(row) << "no expectation for a screen " << width << " pixels wide";

    TavoraMain main;
    EXPECT_EQ(shownSize(&main), row->main);
    EXPECT_DOUBLE_EQ(main.scaleFactor(), row->main.width() / 630.0);
    EXPECT_EQ(shownSize(main.wizardWindow()), row->wizard);
    main.wizardWindow()->hide();
    auto* about = new messageBox();
    about->setAbout();
    EXPECT_EQ(shownSize(about), row->about);
    about->close();
    CustomMessagebox edit;
    EXPECT_EQ(shownSize(&edit), row->edit);
}
