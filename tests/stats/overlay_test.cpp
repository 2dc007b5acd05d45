/*
 * Checks the statistics overlay's placement and its text without opening a window. The placement
 * test passes plain rectangles and compares the exact result. The text test fills one WindowStats
 * by hand and renders it once per language with that language's translator installed. It then
 * alters the same struct in place, so its last checks build on the values set at the start.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTranslator>

#include "app/language.h"
#include "stats/overlaytext.h"

using namespace stats;

TEST(OverlayCorner, LowerLeftUnlessThePanelIsThere) {
    const QRect area(0, 0, 960, 540);
    const QSize size(300, 150);
    struct Case {
        const char* what;
        QRect avoid;
        QRect want;
    };
    // With a margin of 10 the lower left box starts at (10, 540 - 150 - 10) = (10, 380), the lower
    // right one at x = 960 - 300 - 10 = 650. The rows also pin the order of preference: lower
    // left, lower right, then upper left.
    const Case cases[] = {
        {"no panel", QRect(), QRect(10, 380, 300, 150)},
        {"panel at the top right", QRect(700, 0, 200, 60), QRect(10, 380, 300, 150)},
        {"panel over the lower left", QRect(0, 400, 100, 60), QRect(650, 380, 300, 150)},
        {"panel over both lower corners", QRect(0, 500, 960, 40), QRect(10, 10, 300, 150)},
        {"panel over the left half", QRect(0, 0, 480, 540), QRect(650, 380, 300, 150)},
        {"panel over the lower half", QRect(0, 300, 960, 240), QRect(10, 10, 300, 150)},
        {"panel in the middle, clear of every corner", QRect(400, 200, 100, 100),
         QRect(10, 380, 300, 150)},
        {"panel everywhere", QRect(0, 0, 960, 540), QRect()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(overlayCorner(area, size, c.avoid, 10), c.want);
        const QRect got = overlayCorner(area, size, c.avoid, 10);
        if (!got.isEmpty()) {
            EXPECT_FALSE(got.intersects(c.avoid));
        }
    }
    EXPECT_EQ(overlayCorner(QRect(0, 0, 200, 100), size, QRect(), 10), QRect());  // too small
}

TEST(OverlayText, LinesForWhatTheWindowIs) {
    WindowStats s;
    s.kind = QStringLiteral("mirror");
    s.codec = QStringLiteral("H.264");
    s.width = 1280;
    s.height = 720;
    s.receivedFps = 30;
    s.decodedFps = 29.5;
    s.shownFps = 29;
    s.droppedFps = 1;
    // Printed without decimals as 2500, while the decode time below keeps one: 3.26 becomes 3.3.
    s.bitrateKbps = 2500.4;
    s.decodeMs = 3.26;
    s.latencyP50Ms = 12;
    s.latencyP95Ms = 20.5;
    // 3723 seconds: 1 hour, 2 minutes and 3 seconds.
    s.ageMs = 3723000;
    // Both languages, from the catalogues compiled into the program.
    int argc = 1;
    // QApplication refers to argc and argv for its whole life, so they are declared before it.
    char name[] = "stats_test";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    const struct {
        int language;
        QStringList lines;
    } rows[] = {
        {1033,
         {QStringLiteral("Mirror  H.264  1280x720"),
          QStringLiteral("Frames/s: in 30.0  decoded 29.5  shown 29.0  dropped 1.0"),
          QStringLiteral("Bit rate 2500 kbit/s  decode 3.3 ms"),
          QStringLiteral("Arrival to paint: p50 12.0 ms  p95 20.5 ms"),
          QStringLiteral("Age 1:02:03")}},
        {2052,
         {QString::fromUtf8("镜像  H.264  1280x720"),
          QString::fromUtf8("帧/秒：接收 30.0  解码 29.5  显示 29.0  丢弃 1.0"),
          QString::fromUtf8("码率 2500 kbit/s  解码 3.3 ms"),
          QString::fromUtf8("到达至显示：p50 12.0 ms  p95 20.5 ms"),
          QString::fromUtf8("时长 1:02:03")}},
    };
    for (const auto& row : rows) {
        QTranslator* translator = installLanguage(app, row.language);
        EXPECT_EQ(overlayLines(s), row.lines) << row.language;
        // Removed before the next row, so that no lookup can fall back on the previous language.
        // The test owns the translator and deletes it.
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    s.audioBufferMs = 120;
    EXPECT_EQ(overlayLines(s).size(), 6);  // the sound's line
    // Codec, size and rates stay filled in; the kind alone takes the text from five lines to two.
    s.kind = QStringLiteral("picture");
    s.audioBufferMs = -1;
    EXPECT_EQ(overlayLines(s).size(), 2);  // what it is and how long
}
