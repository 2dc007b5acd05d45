// Exact back-channel bytes for mouse, wheel and touch on the mirror page, per sender
// kind, on a real X server and a real loopback socket.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <functional>
#include <vector>

#include "playertesthelpers.h"
#include "presentation/mirrorplayer/mirrorinput.h"
#include "presentation/mirrorplayer/mirrorplayer.h"

using namespace mirrorinput;

namespace {

// Low byte first, as mouse records have it: -540 is 0xFDE4 and becomes E4 FD.
QByteArray le(int16_t v) { return QByteArray(1, char(v & 0xff)) + char((uint16_t(v) >> 8) & 0xff); }
// High byte first, as touch records have it: -540 becomes FD E4. The cast to unsigned keeps the
// shift free of sign bits.
QByteArray be16(int16_t v) {
    return QByteArray(1, char((uint16_t(v) >> 8) & 0xff)) + char(v & 0xff);
}
// Eight bytes: 6, the action, then x, y and amount in little-endian order. The amount stays 0 for
// everything but the wheel.
QByteArray mouse(uint8_t action, int16_t x, int16_t y, int16_t amount = 0) {
    return QByteArray(1, char(6)) + char(action) + le(x) + le(y) + le(amount);
}
// Also eight bytes, but it starts with 2, has big-endian coordinates and ends in two zero bytes.
QByteArray touchRec(uint8_t action, int16_t x, int16_t y) {
    return QByteArray(1, char(2)) + char(action) + be16(x) + be16(y) + QByteArray(2, '\0');
}
// The record form for Mac senders: code and value as big-endian 32-bit numbers in the first eight
// of sixteen bytes, the rest zero. A value of -120 becomes FF FF FF 88.
QByteArray rec(uint32_t code, int32_t value) {
    QByteArray r(16, '\0');
    for (int k = 0; k < 4; ++k) {
        r[k] = char((code >> (24 - 8 * k)) & 0xff);
        r[4 + k] = char((uint32_t(value) >> (24 - 8 * k)) & 0xff);
    }
    return r;
}
// An absolute position takes two records, x under code 8 and y under code 9.
QByteArray xy(int32_t x, int32_t y) { return rec(8, x) + rec(9, y); }

class MirrorInput : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(link.open());
        player = std::make_unique<MirrorPlayer>();
        player->resize(960, 1080);
        player->show();
        // The page has to be on screen before the tests send it input.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(player.get()));
        player->setBackChannel(link.receiverSide);
    }
    // Tests that skip this run with the page's default sender kind, the generic mouse records.
    void setKind(int kind) {
        MirrorConnectionInfo info;
        info.senderKind = SenderKind(kind);
        player->setConnectionInfo(info);
    }
    // A 1920 x 1080 frame rendered into the 960 x 1080 page: bars above and below.
    void renderFrame() { player->RenderFrame(playertest::blackFrame(1920, 1080)); }
    QByteArray sent() { return link.readSent(); }

    // Declared before the player so that it is destroyed after it: the player holds a pointer to
    // the link's socket.
    playertest::BackChannel link;
    std::unique_ptr<MirrorPlayer> player;
};

TEST_F(MirrorInput, MappingCasesOfTheTopBarAndTheCentre) {
    // The 1920 x 1080 frame is shown at half size, 960 x 540, with its top edge at page row 270. A
    // page point (x, y) therefore maps to (2x, 2(y - 270)), which gives y = -540 for row 0.
    Geometry g{960, 1080, 1920, 1080};
    int16_t x = 7, y = 7;
    mapPointer(g, QPoint(0, 0), x, y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, -540);  // the top edge lies on the bar above the picture
    mapPointer(g, QPoint(480, 540), x, y);
    EXPECT_EQ(x, 960);
    EXPECT_EQ(y, 540);
    int32_t ax = 0, ay = 0;
    mapAbsolute(g, QPoint(480, 540), ax, ay);
    // The absolute scale runs from 0 to 11000 across the picture, whatever its size, so the centre
    // is 5500 on both axes.
    EXPECT_EQ(ax, 5500);
    EXPECT_EQ(ay, 5500);
    // Bars left and right: a 1280 x 720 picture in a 1920 x 720 page.
    Geometry side{1920, 720, 1280, 720};
    mapPointer(side, QPoint(320, 360), x, y);
    EXPECT_EQ(x, 0);
    // Not 360: the point is halfway down the picture, and that is reported on a scale of 1080
    // although this frame is only 720 high.
    EXPECT_EQ(y, 540);
    // No picture yet: the previous values stay.
    mapPointer(Geometry{960, 1080, 0, 0}, QPoint(100, 100), x, y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 540);
    // A degenerate frame size must not divide by zero.
    mapPointer(Geometry{1, 1080, 1920, 1}, QPoint(1, 1), x, y);
    // A 1920 x 1 frame fitted to a page one pixel wide is less than one pixel high, which is 0 in
    // whole pixels.
    EXPECT_EQ(x, 0);
}

TEST_F(MirrorInput, BeforeTheFirstFrameClicksSendZeros) {
    QTest::mouseClick(player.get(), Qt::LeftButton, {}, QPoint(300, 300));
    // The clicks are not held back. With no frame size there is nothing to map with, so the
    // coordinates keep their initial zeros.
    EXPECT_EQ(sent(), mouse(kLeftDown, 0, 0) + mouse(kLeftUp, 0, 0));
}

TEST_F(MirrorInput, GenericMouseClicksWheelAndMoves) {
    renderFrame();
    // (0, 0) would mean "the centre" to QTest.
    QTest::mousePress(player.get(), Qt::LeftButton, {}, QPoint(1, 0));
    QTest::mouseMove(player.get(), QPoint(480, 540));
    QTest::mouseRelease(player.get(), Qt::LeftButton, {}, QPoint(480, 540));
    // Page point (1, 0) gives x = 2 and y = -540: positions on the bars are sent as they map, not
    // clamped to the picture.
    EXPECT_EQ(sent(),
              mouse(kLeftDown, 2, -540) + mouse(kMove, 960, 540) + mouse(kLeftUp, 960, 540));

    // Row 810 is the lower edge of the picture: (810 - 270) * 2 = 1080.
    QTest::mouseClick(player.get(), Qt::RightButton, {}, QPoint(480, 810));
    EXPECT_EQ(sent(), mouse(kRightDown, 960, 1080) + mouse(kRightUp, 960, 1080));

    // QTest delivers the double-click event alone: a left down.
    QTest::mouseDClick(player.get(), Qt::LeftButton, {}, QPoint(480, 540));
    EXPECT_EQ(sent(), mouse(kLeftDown, 960, 540));

    // The sign of the delta selects the action and the amount carries only its size, so -240
    // becomes a scroll down of 240.
    playertest::wheel(player.get(), QPoint(480, 540), 120);
    playertest::wheel(player.get(), QPoint(480, 540), -240);
    EXPECT_EQ(sent(), mouse(kScrollUp, 960, 540, 120) + mouse(kScrollDown, 960, 540, 240));
    // A tilt or a touchpad's sideways scroll: the dominant axis is the delta.
    playertest::wheel(player.get(), QPoint(480, 540), QPoint(120, 0));
    playertest::wheel(player.get(), QPoint(480, 540), QPoint(-240, 30));
    // Both axes are equally large here, and the vertical one wins: scroll up by 60.
    playertest::wheel(player.get(), QPoint(480, 540), QPoint(-60, 60));
    EXPECT_EQ(sent(), mouse(kScrollUp, 960, 540, 120) + mouse(kScrollDown, 960, 540, 240) +
                          mouse(kScrollUp, 960, 540, 60));
}

TEST_F(MirrorInput, Windows8TouchSendsBigEndianTouchRecordsAndHoldsMouseBack) {
    setKind(Windows8Sender);
    renderFrame();
    auto* dev = playertest::touchDevice();
    // The sequence that touchEvent() returns sends itself at the end of the statement, so each
    // statement is one touch event with all the points chained to it.
    QTest::touchEvent(player.get(), dev).press(0, QPoint(480, 540));
    // The first finger is reported as moved although its position is the same. (0, 270) is the top
    // left corner of the picture and maps to (0, 0).
    QTest::touchEvent(player.get(), dev).move(0, QPoint(480, 540)).press(1, QPoint(0, 270));
    QTest::touchEvent(player.get(), dev).release(0, QPoint(480, 540)).release(1, QPoint(0, 270));
    EXPECT_EQ(sent(), touchRec(kFirstDown, 960, 540) + touchRec(kFirstMoved, 960, 540) +
                          touchRec(kSecondDown, 0, 0) + touchRec(kFirstUp, 960, 540) +
                          touchRec(kSecondUp, 0, 0));
    // Within 1000 ms of a touch only the right button gets through; and with the
    // second finger down, the right button has no record.
    QTest::mouseClick(player.get(), Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseClick(player.get(), Qt::RightButton, {}, QPoint(10, 10));
    EXPECT_EQ(sent(), QByteArray());
    // A touch with one finger makes the first finger the latest one, after which the right button
    // does have a record.
    QTest::touchEvent(player.get(), dev).press(0, QPoint(480, 540));
    QTest::touchEvent(player.get(), dev).release(0, QPoint(480, 540));
    // Discards the records of that touch, so the next check sees the click alone.
    sent();
    QTest::mouseClick(player.get(), Qt::RightButton, {}, QPoint(480, 540));
    EXPECT_EQ(sent(), mouse(kRightDown, 960, 540) + mouse(kRightUp, 960, 540));
    // Just past the 1000 ms during which the left button is held back.
    QTest::qWait(1100);
    QTest::mouseClick(player.get(), Qt::LeftButton, {}, QPoint(480, 540));
    EXPECT_EQ(sent(), mouse(kLeftDown, 960, 540) + mouse(kLeftUp, 960, 540));
}

TEST_F(MirrorInput, WindowsTwoFingerDragScrollsAndDropsEmulatedMouse) {
    setKind(WindowsSender);
    renderFrame();
    auto* dev = playertest::touchDevice();
    QTest::touchEvent(player.get(), dev).press(0, QPoint(400, 600)).press(1, QPoint(500, 600));
    // The record carries the position of the moving finger: (500, 590) maps to x = 1000 and y =
    // (590 - 270) * 2 = 640. Neither finger may cause a click, since only the two scrolls are
    // expected.
    QTest::touchEvent(player.get(), dev).stationary(0).move(1, QPoint(500, 590));
    QTest::touchEvent(player.get(), dev).stationary(0).move(1, QPoint(500, 600));
    QTest::touchEvent(player.get(), dev).release(0, QPoint(400, 600)).release(1, QPoint(500, 600));
    // 10 px upward: scroll down by 50; 10 px back down: scroll up by 50.
    EXPECT_EQ(sent(), mouse(kScrollDown, 1000, 640, 50) + mouse(kScrollUp, 1000, 660, 50));
    // A mouse click this soon after a touch counts as one made from the touch and is dropped.
    // After the 300 ms pause below, the same click goes through.
    QTest::mouseClick(player.get(), Qt::LeftButton, {}, QPoint(480, 540));
    EXPECT_EQ(sent(), QByteArray());
    QTest::qWait(300);
    QTest::mouseClick(player.get(), Qt::LeftButton, {}, QPoint(480, 540));
    EXPECT_EQ(sent(), mouse(kLeftDown, 960, 540) + mouse(kLeftUp, 960, 540));
}

TEST_F(MirrorInput, MacMouseAndWheelSendInputRecords) {
    setKind(MacSender);
    renderFrame();
    QTest::mouseClick(player.get(), Qt::LeftButton, {}, QPoint(480, 540));
    // A click is a position, then code 5 and code 4 with the same value: 256 for the left button
    // and 257 for the right.
    EXPECT_EQ(sent(), xy(5500, 5500) + rec(5, 256) + rec(4, 256));
    QTest::mouseClick(player.get(), Qt::RightButton, {}, QPoint(0, 270));
    EXPECT_EQ(sent(), xy(0, 0) + rec(5, 257) + rec(4, 257));
    playertest::wheel(player.get(), QPoint(480, 540), -120);
    // Unlike the generic mouse record, the delta keeps its sign here. When the sideways axis
    // dominates, as in the next wheel event, its value is sent the same way.
    EXPECT_EQ(sent(), xy(5500, 5500) + rec(14, 1) + rec(10, -120));
    playertest::wheel(player.get(), QPoint(480, 540), QPoint(-240, 30));
    EXPECT_EQ(sent(), xy(5500, 5500) + rec(14, 1) + rec(10, -240));
    QTest::mouseDClick(player.get(), Qt::LeftButton, {}, QPoint(480, 540));
    // A double click carries no position and uses the value 512.
    EXPECT_EQ(sent(), rec(5, 512) + rec(4, 512));
}

// Touch on a touch screen, injected as touch only: the player itself turns the first
// finger into the mouse behaviour these senders expect (X11 sends no mouse events for
// an accepted touch).
struct TouchRow {
    const char* name;
    std::function<void(QWidget*, QPointingDevice*)> gesture;
    QByteArray want;
};

// Plays each gesture and compares all the bytes it caused. The bytes are compared as hex text so
// that a failure can be read, and the trace names the row.
void runTouchTable(MirrorInput* t, const std::vector<TouchRow>& rows) {
    for (const TouchRow& row : rows) {
        SCOPED_TRACE(row.name);
        row.gesture(t->player.get(), playertest::touchDevice());
        EXPECT_EQ(t->link.readSent().toHex(' ').toStdString(), row.want.toHex(' ').toStdString());
        QTest::qWait(250);  // past every window in which mouse input is held back
        // Drops whatever was sent during the pause, so that a late record is not charged to the
        // next row.
        t->link.readSent();
    }
}

TEST_F(MirrorInput, WindowsFirstFingerActsAsTheMouse) {
    setKind(WindowsSender);
    renderFrame();
    using D = QPointingDevice;
    runTouchTable(
        this,
        {
            {"tap",
             [](QWidget* w, D* d) {
                 QTest::touchEvent(w, d).press(0, QPoint(480, 540));
                 QTest::touchEvent(w, d).release(0, QPoint(480, 540));
             },
             mouse(kLeftDown, 960, 540) + mouse(kLeftUp, 960, 540)},
            {"drag",
             [](QWidget* w, D* d) {
                 QTest::touchEvent(w, d).press(0, QPoint(480, 540));
                 // (480, 600) maps to y = (600 - 270) * 2 = 660, and (500, 700) to (1000, 860).
                 QTest::touchEvent(w, d).move(0, QPoint(480, 600));
                 QTest::touchEvent(w, d).move(0, QPoint(500, 700));
                 QTest::touchEvent(w, d).release(0, QPoint(500, 700));
             },
             mouse(kLeftDown, 960, 540) + mouse(kMove, 960, 660) + mouse(kMove, 1000, 860) +
                 mouse(kLeftUp, 1000, 860)},
            {"press and hold is a right click",
             [](QWidget* w, D* d) {
                 QTest::touchEvent(w, d).press(0, QPoint(300, 540));
                 // Long enough to count as a hold. Only right-button records are expected, so the
                 // press itself must not send a left down straight away.
                 QTest::qWait(1200);
                 QTest::touchEvent(w, d).release(0, QPoint(300, 540));
             },
             mouse(kRightDown, 600, 540) + mouse(kRightUp, 600, 540)},
            {"two fingers scroll and click nothing",
             [](QWidget* w, D* d) {
                 QTest::touchEvent(w, d).press(0, QPoint(400, 600)).press(1, QPoint(500, 600));
                 QTest::touchEvent(w, d).stationary(0).move(1, QPoint(500, 590));
                 // The resting fingers must not turn into a press-and-hold click or a second
                 // scroll; the lone 10 px move is all that is reported.
                 QTest::qWait(300);
                 QTest::touchEvent(w, d).release(0, QPoint(400, 600)).release(1, QPoint(500, 590));
             },
             mouse(kScrollDown, 1000, 640, 50)},
        });
}

TEST_F(MirrorInput, MacFirstFingerTapsDragsAndScrolls) {
    setKind(MacSender);
    renderFrame();
    using D = QPointingDevice;
    runTouchTable(
        this,
        {
            {"tap: position and click at the release",
             [](QWidget* w, D* d) {
                 QTest::touchEvent(w, d).press(0, QPoint(480, 540));
                 QTest::touchEvent(w, d).release(0, QPoint(480, 540));
             },
             xy(5500, 5500) + rec(5, 256) + rec(4, 256)},
            {"long press holds the button until the finger lifts",
             [](QWidget* w, D* d) {
                 QTest::touchEvent(w, d).press(0, QPoint(0, 270));
                 // Long enough for a long press. The bytes are the same as for a tap, so this row
                 // checks that the hold adds no second click; it does not show when the button
                 // went down.
                 QTest::qWait(650);
                 QTest::touchEvent(w, d).release(0, QPoint(0, 270));
             },
             xy(0, 0) + rec(5, 256) + rec(4, 256)},
            {"long press then move drags",
             [](QWidget* w, D* d) {
                 QTest::touchEvent(w, d).press(0, QPoint(480, 540));
                 QTest::qWait(650);
                 // The button is already down, so the move sends a new position instead of
                 // scrolling: (600 - 270) * 11000 / 540 = 6722, cut to a whole number. Lifting the
                 // finger then sends no further position.
                 QTest::touchEvent(w, d).move(0, QPoint(480, 600));
                 QTest::touchEvent(w, d).release(0, QPoint(480, 600));
             },
             xy(5500, 5500) + rec(5, 256) + xy(5500, 6722) + rec(4, 256)},
            {"one finger scrolls and clicks nothing",
             [](QWidget* w, D* d) {
                 QTest::touchEvent(w, d).press(0, QPoint(480, 540));
                 // Of the two 10 px moves only the second is reported, as one scroll of 50. Its
                 // position is that of row 520: (520 - 270) * 11000 / 540 = 5092, again cut to a
                 // whole number.
                 QTest::touchEvent(w, d).move(0, QPoint(480, 530));
                 QTest::touchEvent(w, d).move(0, QPoint(480, 520));
                 QTest::qWait(300);
                 QTest::touchEvent(w, d).release(0, QPoint(480, 520));
             },
             xy(5500, 5092) + rec(14, 1) + rec(10, 50)},
            {"short two-finger tap: right click at the midpoint",
             [](QWidget* w, D* d) {
                 QTest::touchEvent(w, d).press(0, QPoint(400, 540));
                 // The second finger comes down in a later event, so the first one must not have
                 // sent anything yet. The midpoint of 400 and 560 is 480, the centre column, hence
                 // 5500.
                 QTest::touchEvent(w, d).stationary(0).press(1, QPoint(560, 540));
                 QTest::touchEvent(w, d).release(0, QPoint(400, 540)).release(1, QPoint(560, 540));
             },
             xy(5500, 5500) + rec(5, 257) + rec(4, 257)},
        });
    // A real mouse still clicks normally afterwards.
    QTest::mouseClick(player.get(), Qt::LeftButton, {}, QPoint(480, 540));
    EXPECT_EQ(sent(), xy(5500, 5500) + rec(5, 256) + rec(4, 256));
}

TEST_F(MirrorInput, NoBackChannelSendsNothingAndAClosedOneIsSurvived) {
    renderFrame();
    // The far end closes while the player still holds the socket, so the next click may write to a
    // connection that is already going away.
    link.closeSender();
    QTest::mouseClick(player.get(), Qt::LeftButton, {}, QPoint(10, 10));
    // Runs events so that the disconnect reaches the player's side; the second click then meets a
    // socket known to be closed.
    QTest::qWait(50);
    QTest::mouseClick(player.get(), Qt::LeftButton, {}, QPoint(10, 10));
    // From here on there is no channel at all, and the click must be ignored.
    player->setBackChannel(nullptr);
    QTest::mouseClick(player.get(), Qt::LeftButton, {}, QPoint(10, 10));
    // Nothing is compared: the test passes by getting here without a crash.
    SUCCEED();
}

}  // namespace
