// The shell's pieces on the test X server: window-size arithmetic, the QR code read
// back by a real decoder, the switch's animation and colours, the icon font.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "shell/Verlo_QRCodeWriter/verlo_qrcodewriter.h"
#include "shell/iconhelper.h"
#include "shell/shellmetrics.h"
#include "shell/switchwidget/switchwidget.h"
#include "shell/tavoramain.h"
#include "shelltest.h"
#include "updater/UpdateMessageDialog.h"
#include "updater/UpdateProgressDialog.h"

TEST(ShellMetrics, WindowSizesFollowThePrimaryScreenWidth) {
    struct Row {
        int screen;
        QSize main, wizard, about, edit;
    };
    const Row rows[] = {
        {1366, {630, 400}, {800, 512}, {400, 130}, {343, 160}},
        {1920, {633, 401}, {800, 512}, {480, 156}, {343, 160}},
        {2560, {844, 535}, {1064, 680}, {640, 208}, {455, 212}},
        {3840, {1267, 804}, {1597, 1022}, {960, 312}, {683, 318}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.screen);
        EXPECT_EQ(shell::mainWindowSize(r.screen), r.main);
        EXPECT_EQ(shell::wizardSize(r.screen), r.wizard);
        EXPECT_EQ(shell::messageBoxSize(r.screen), r.about);
        EXPECT_EQ(shell::editDialogSize(r.screen), r.edit);
    }
}

namespace {
// Decodes a picture with zbarimg; the decoded text, empty when nothing was found.
QString zbarDecode(const QImage& image) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("code.png"));
    image.save(file);
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("-q"), QStringLiteral("--raw"), file});
    zbar.waitForFinished(20000);
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}
}  // namespace

TEST(QRCode, DecodesAsTheDownloadPageAtEveryScale) {
    ASSERT_EQ(TavoraMain::qrText(), QStringLiteral("http://") + shell::downloadHost());
    const QImage raw = Verlo_QRCodeWriter::makeQRcode(TavoraMain::qrText());
    ASSERT_EQ(raw.size(), QSize(512, 512));
    // No quiet zone: the top-left finder pattern starts in the very corner.
    EXPECT_EQ(raw.pixelColor(0, 0), QColor(Qt::black));
    for (double scale : {1.0, 633 / 630.0, 1267 / 630.0}) {
        SCOPED_TRACE(scale);
        const QBitmap code = TavoraMain::qrBitmap(TavoraMain::qrText(), scale);
        ASSERT_EQ(code.width(), int(120 * scale));
        // Shown on the label's white background, which gives the decoder its margin.
        QImage shown(code.width() + 40, code.height() + 40, QImage::Format_RGB32);
        shown.fill(Qt::white);
        QPainter painter(&shown);
        painter.setBackgroundMode(Qt::OpaqueMode);
        painter.setBackground(Qt::white);
        painter.setPen(Qt::black);
        painter.drawPixmap(20, 20, code);
        painter.end();
        EXPECT_EQ(zbarDecode(shown), TavoraMain::qrText());
    }
}

TEST(QRCode, ImpossibleTextGivesARedSquare) {
    // Beyond the capacity of the largest code at level H.
    const QImage image = Verlo_QRCodeWriter::makeQRcode(QString(3000, QLatin1Char('x')));
    ASSERT_EQ(image.size(), QSize(512, 512));
    for (QPoint p : {QPoint(0, 0), QPoint(256, 256), QPoint(511, 511)})
        EXPECT_EQ(image.pixelColor(p), QColor(Qt::red));
}

TEST(QRCode, ScreenCodeHasWholeModulesAMarginAndDecodes) {
    // The Moderate line's code at the main window's three sizes (630, 844 and 1267 wide),
    // the shortest and the longest moderator page address.
    struct Row {
        const char* text;
        int side;
    };
    const Row rows[] = {
        {"https://127.0.0.1:52443/moderate", 132},
        {"https://192.168.255.254:65535/moderate", 132},
        {"https://192.168.255.254:65535/moderate", 176},
        {"https://10.0.0.2:52443/moderate", 265},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.text) + " in " + std::to_string(r.side));
        const QString text = QLatin1String(r.text);
        const QImage code = Verlo_QRCodeWriter::makeScreenCode(text, r.side);
        ASSERT_FALSE(code.isNull());
        ASSERT_EQ(code.width(), code.height());
        // The top left finder pattern's first row is seven modules of black, after a
        // white margin of two modules on each side.
        int first = 0;
        while (first < code.width() && code.pixelColor(first, first) != QColor(Qt::black))
            ++first;
        int run = 0;
        while (code.pixelColor(first + run, first) == QColor(Qt::black))
            ++run;
        ASSERT_EQ(run % 7, 0);
        const int unit = run / 7;
        EXPECT_EQ(first, 2 * unit);
        EXPECT_EQ(code.width() % unit, 0);
        // As large as fits: one more pixel per module would not.
        EXPECT_LE(code.width(), r.side);
        EXPECT_GT(code.width() + code.width() / unit, r.side);
        EXPECT_EQ(zbarDecode(code), text);
    }
    EXPECT_TRUE(
        Verlo_QRCodeWriter::makeScreenCode(QStringLiteral("https://10.0.0.2/"), 20).isNull());
    EXPECT_TRUE(Verlo_QRCodeWriter::makeScreenCode(QString(3000, QLatin1Char('x')), 512).isNull());
}

namespace {
void release(SwitchWidget* sw, QPoint at = QPoint(25, 15)) {
    QMouseEvent e(QEvent::MouseButtonRelease, at, sw->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                  Qt::NoModifier);
    QApplication::sendEvent(sw, &e);
}
}  // namespace

TEST(Switch, FiftyTicksOfPointFourAndClicksIgnoredMeanwhile) {
    SwitchWidget sw;
    sw.setFixedSize(50, 30);
    EXPECT_DOUBLE_EQ(sw.knobTravel(), 20.0);
    QSignalSpy plain(&sw, qOverload<>(&SwitchWidget::clicked));
    QSignalSpy withState(&sw, qOverload<bool>(&SwitchWidget::clicked));
    release(&sw);
    ASSERT_TRUE(sw.isChecked());
    ASSERT_TRUE(sw.isAnimating());
    ASSERT_EQ(plain.size(), 1);
    ASSERT_EQ(withState.size(), 1);
    EXPECT_TRUE(withState.at(0).at(0).toBool());
    // The ticks are driven by hand here (no event loop runs): each moves 0.4 px.
    for (int tick = 1; tick <= 50; ++tick) {
        sw.timerout();
        ASSERT_NEAR(sw.knobPosition(), 0.4 * tick, 1e-9) << "tick " << tick;
        if (tick == 25) {
            release(&sw);  // ignored: still animating
            EXPECT_TRUE(sw.isChecked());
            EXPECT_EQ(withState.size(), 1);
        }
        EXPECT_EQ(sw.isAnimating(), tick < 50) << "tick " << tick;
    }
    EXPECT_DOUBLE_EQ(sw.knobPosition(), 20.0);
    // Now a click is accepted again and runs the knob back.
    release(&sw);
    EXPECT_FALSE(sw.isChecked());
    ASSERT_EQ(withState.size(), 2);
    ASSERT_TRUE(waitFor([&] { return !sw.isAnimating(); }));
    EXPECT_DOUBLE_EQ(sw.knobPosition(), 0.0);
    // A release outside the widget or of another button does nothing.
    release(&sw, QPoint(80, 15));
    EXPECT_FALSE(sw.isChecked());
}

TEST(Switch, OffAndOnColoursAtKnownPoints) {
    QWidget host;
    host.setStyleSheet(QStringLiteral("background: #F0F0F0;"));
    host.setAttribute(Qt::WA_StyledBackground);
    host.resize(80, 40);
    auto* sw = new SwitchWidget(&host);
    sw->setFixedSize(50, 30);
    sw->move(10, 5);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    auto pixel = [&](int x, int y) { return host.grab().toImage().pixelColor(10 + x, 5 + y); };
    // Off: the knob (radius 12) at the left centre (15, 15); the track's middle grey.
    EXPECT_TRUE(near(pixel(15, 15), Qt::white, 3));
    EXPECT_TRUE(near(pixel(31, 15), QColor(93, 93, 93), 6));
    EXPECT_TRUE(near(pixel(0, 0), QColor(0xF0, 0xF0, 0xF0), 3)) << "corner shows the parent";
    sw->setChecked(true);
    ASSERT_TRUE(waitFor([&] { return sw->knobPosition() == sw->knobTravel(); }));
    // On: knob at (35, 15); the switched-on track orange at its middle.
    EXPECT_TRUE(near(pixel(35, 15), Qt::white, 3));
    EXPECT_TRUE(near(pixel(19, 15), QColor(235, 97, 0), 8));
    EXPECT_TRUE(near(pixel(49, 0), QColor(0xF0, 0xF0, 0xF0), 3)) << "corner shows the parent";
}

TEST(IconHelper, LoadsFontAwesomeAndSetsTheGlyph) {
    IconHelper* icons = IconHelper::instance();
    ASSERT_TRUE(icons->loaded());
    EXPECT_EQ(icons->font().family(), QStringLiteral("FontAwesome"));
    QPushButton button;
    icons->setIcon(&button, QChar(0xF068), 10);
    EXPECT_EQ(button.text(), QString(QChar(0xF068)));
    EXPECT_EQ(button.font().family(), QStringLiteral("FontAwesome"));
    EXPECT_EQ(button.font().pointSize(), 10);
    // The glyph is in the font (a minus bar), not a missing-glyph box.
    EXPECT_TRUE(QFontMetrics(button.font()).inFont(QChar(0xF068)));
}

// The updater's dialogs take the theme's grey dialog background (their class names are
// the selectors), seen on the real screen.
TEST(Theme, UpdaterDialogsHaveTheDialogBackground) {
    UpdateMessageDialog message;
    UpdateProgressDialog progress;
    for (QDialog* dialog : {static_cast<QDialog*>(&message), static_cast<QDialog*>(&progress)}) {
        SCOPED_TRACE(dialog->metaObject()->className());
        dialog->move(40, 40);
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        const QPoint spot = dialog->mapToGlobal(QPoint(4, 4));
        QColor seen;
        EXPECT_TRUE(waitFor(
            [&] {
                seen = screenShot().pixelColor(spot);
                return near(seen, QColor(0x80, 0x80, 0x80), 3);
            },
            5000))
            << seen.name().toStdString();
        dialog->hide();
    }
}
