// The input arithmetic against the recording backend, on a 1920 x 1080 desktop.
#include <gtest/gtest.h>

#include "control/inputinjector.h"
#include "platform/fakeinput.h"

namespace {
using platform::FakeInputBackend;
using platform::FakeSystemVolume;

QString S(const char* text) { return QString::fromUtf8(text); }

TouchEvent ev(int action, QList<QPointF> points) {
    TouchEvent e;
    e.action = action;
    e.points = points;
    return e;
}

class InputInjectorTest : public ::testing::Test {
protected:
    explicit InputInjectorTest(bool touch = false)
        : input({0, 0, 1920, 1080}, touch),
          injector(&input, &volume, input.desktopRect(), [this] { return now; }) {}
    FakeInputBackend input;
    FakeSystemVolume volume{50};
    qint64 now = 1000;
    InputInjector injector;
};

TEST_F(InputInjectorTest, TouchpadTapWithin500msIsOneClickWithoutMovement) {
    injector.handleTouchEvent(ev(0, {{640, 360}}));
    now += 499;
    injector.handleTouchEvent(ev(1, {{640, 360}}));
    EXPECT_EQ(input.takeEvents(), (QStringList{S("left down"), S("left up")}));
}

TEST_F(InputInjectorTest, TouchpadSlowTapIsNoClick) {
    injector.handleTouchEvent(ev(0, {{640, 360}}));
    now += 500;
    injector.handleTouchEvent(ev(1, {{640, 360}}));
    EXPECT_TRUE(input.takeEvents().isEmpty());
}

TEST_F(InputInjectorTest, TouchpadMovesAtHalfSpeed) {
    injector.handleTouchEvent(ev(0, {{640, 360}}));  // X 480, Y 270
    now += 1000;
    injector.handleTouchEvent(ev(2, {{660, 380}}));  // X 495, Y 285
    injector.handleTouchEvent(ev(2, {{660, 380}}));  // no change: nothing
    EXPECT_EQ(input.takeEvents(), (QStringList{S("rel 15 15")}));
}

TEST_F(InputInjectorTest, TwoFingerScrollSuppressesMovesUntilSingleFingerUp) {
    injector.handleTouchEvent(ev(261, {{10, 10}, {50, 50}}));
    injector.handleTouchEvent(ev(2, {{100, 100}}));
    injector.handleTouchEvent(ev(2, {{300, 300}}));
    EXPECT_TRUE(input.takeEvents().isEmpty());
    now += 1000;
    injector.handleTouchEvent(ev(1, {{300, 300}}));
    injector.handleTouchEvent(ev(2, {{320, 300}}));
    EXPECT_EQ(input.takeEvents(), (QStringList{S("rel 15 0")}));
}

TEST_F(InputInjectorTest, TwoFingerMoveScrollsOneStepPerEvent) {
    injector.handleTouchEvent(ev(261, {{100, 100}, {150, 100}}));
    injector.handleTouchEvent(ev(2, {{100, 200}, {150, 200}}));  // down the pad
    injector.handleTouchEvent(ev(2, {{100, 100}, {150, 100}}));  // up the pad
    injector.handleTouchEvent(ev(2, {{100, 101}, {150, 101}}));  // below the threshold
    EXPECT_EQ(input.takeEvents(), (QStringList{S("wheel 120"), S("wheel -120")}));
}

TEST_F(InputInjectorTest, MirrorTouchIsAbsoluteAndClamped) {
    const struct {
        QPointF point;
        const char* expected;
    } cases[] = {
        {{640, 360}, "abs 960 540"},
        {{2000, -50}, "abs 1920 0"},
        {{-10, 9000}, "abs 0 1080"},
        {{1e30, 1e30}, "abs 1920 1080"},
    };
    for (const auto& c : cases) {
        injector.handleMirrorTouch(ev(2, {c.point}));
        // far from the remembered down position, so no jitter filtering
        QStringList events = input.takeEvents();
        ASSERT_EQ(events.size(), 1);
        EXPECT_EQ(events.first(), S(c.expected));
    }
}

TEST_F(InputInjectorTest, MirrorTouchDownUpPressesAndReleasesLeftButton) {
    injector.handleMirrorTouch(ev(0, {{640, 360}}));
    injector.handleMirrorTouch(ev(1, {{645, 365}}));  // within 11 of the down: snaps back
    EXPECT_EQ(input.takeEvents(),
              (QStringList{S("abs 960 540"), S("left down"), S("abs 960 540"), S("left up")}));
}

TEST_F(InputInjectorTest, MirrorTouchJitterFilterKeepsDownPosition) {
    injector.handleMirrorTouch(ev(0, {{640, 360}}));
    injector.handleMirrorTouch(ev(0, {{650, 370}}));  // 10 away: filtered
    injector.handleMirrorTouch(ev(2, {{651, 360}}));  // 11 away in x: used
    QStringList events = input.takeEvents();
    ASSERT_EQ(events.size(), 5);
    EXPECT_EQ(events.at(2), S("abs 960 540"));
    EXPECT_EQ(events.at(4), S("abs 976 540"));
}

class TouchInjectorTest : public InputInjectorTest {
protected:
    TouchInjectorTest() : InputInjectorTest(true) {}
};

TEST_F(TouchInjectorTest, MirrorTouchUsesTouchContacts) {
    injector.handleMirrorTouch(ev(0, {{640, 360}}));
    injector.handleMirrorTouch(ev(2, {{1280, 720}}));
    injector.handleMirrorTouch(ev(1, {{1280, 720}}));
    EXPECT_EQ(input.takeEvents(),
              (QStringList{S("touch down 960 540"), S("touch update 960 540"),
                           S("touch update 1920 1080"), S("touch up 1920 1080")}));
}

TEST_F(TouchInjectorTest, LongPressInModeOneLiftsTheContactFirst) {
    injector.setInputMode(1);
    injector.handleLongPress(ev(4, {{640, 360}}));
    EXPECT_EQ(input.takeEvents(), (QStringList{S("touch up 960 540"), S("abs 960 540"),
                                               S("right down"), S("right up")}));
}

TEST_F(InputInjectorTest, LongPressWithoutTouchIsARightClick) {
    injector.setInputMode(1);
    injector.handleLongPress(ev(4, {{640, 360}}));
    EXPECT_EQ(input.takeEvents(), (QStringList{S("right down"), S("right up")}));
}

TEST_F(InputInjectorTest, SlideScrollsAgainstTheFingerOnBothAxes) {
    injector.handleSlide(ev(0, {{100, 100}}), true);
    injector.handleSlide(ev(2, {{100, 150}}), true);  // finger down: -120
    injector.handleSlide(ev(2, {{100, 100}}), true);  // finger up: +120
    injector.handleSlide(ev(2, {{100, 101}}), true);  // 1: nothing
    injector.handleSlide(ev(0, {{100, 100}}), false);
    injector.handleSlide(ev(2, {{50, 100}}), false);  // left: +120
    EXPECT_EQ(input.takeEvents(), (QStringList{S("wheel -120"), S("wheel 120"), S("wheel 120")}));
}

TEST_F(InputInjectorTest, GyroMovesAbsolutelyWithButton) {
    injector.handleGyro(640.5f, 2000.f, 0);
    injector.handleGyro(0.f, 0.f, 1);
    injector.handleGyro(10.f, 10.f, 7);
    EXPECT_EQ(input.takeEvents(), (QStringList{S("abs 960 1080"), S("left down"), S("abs 0 0"),
                                               S("left up"), S("abs 15 15")}));
}

TEST_F(InputInjectorTest, KeysFromTheTable) {
    injector.handleKeyEvent(66);
    injector.handleKeyEvent(999);  // not in the table
    injector.handleKeyEvent(3);
    EXPECT_EQ(input.takeEvents(),
              (QStringList{S("key Enter down"), S("key Enter up"), S("key Super down"),
                           S("key D down"), S("key D up"), S("key Super up")}));
}

TEST_F(InputInjectorTest, VolumeKeysStepByTenAndClamp) {
    injector.handleKeyEvent(24);
    EXPECT_EQ(volume.value, 60);
    injector.handleKeyEvent(25);
    injector.handleKeyEvent(25);
    EXPECT_EQ(volume.value, 40);
    volume.value = 95;
    injector.handleKeyEvent(24);
    EXPECT_EQ(volume.value, 100);
    volume.value = -1;  // no output device
    injector.handleKeyEvent(24);
    EXPECT_EQ(volume.value, -1);
}

TEST_F(InputInjectorTest, ContentTypesOnlyWhatIsNew) {
    injector.handleContent({S("0"), S("x"), S("hello")});
    EXPECT_EQ(input.takeEvents(),
              (QStringList{S("type h"), S("type e"), S("type l"), S("type l"), S("type o")}));
    // only the third word counts, and it is not longer than before
    injector.handleContent({S("0"), S("x"), S("hello"), S("world")});
    EXPECT_TRUE(input.takeEvents().isEmpty());
    injector.handleContent({S("0"), S("x"), S("hell")});
    EXPECT_EQ(input.takeEvents(), (QStringList{S("key Backspace down"), S("key Backspace up")}));
    EXPECT_EQ(injector.typedLength(), 4);
    injector.handleContent({S("0"), S("x"), S("hello!")});
    EXPECT_EQ(input.takeEvents(), (QStringList{S("type o"), S("type !")}));
}

TEST_F(InputInjectorTest, ContentResets) {
    injector.handleContent({S("0"), S("x"), S("abc")});
    injector.handleContent({S("0"), S("x")});  // two words with state 0
    EXPECT_EQ(injector.typedLength(), 0);
    injector.handleContent({S("0"), S("x"), S("abc")});
    injector.handleContent({S("1"), S("x"), S("abc")});
    EXPECT_EQ(injector.typedLength(), 0);
    injector.handleContent({S("0")});  // one word: nothing
    input.takeEvents();
    injector.handleContent({S("0"), S("x"), S("\xf0\x9f\x98\x80\xc3\xa9")});  // U+1F600, é
    EXPECT_EQ(input.takeEvents(), (QStringList{S("type \xf0\x9f\x98\x80"), S("type \xc3\xa9")}));
}
// A field longer than the limit types only its first 4,096 characters, never half of a
// surrogate pair; sending the same field again types nothing more.
TEST_F(InputInjectorTest, ContentIsCutAtTheLimit) {
    const QString huge(100000, QLatin1Char('a'));
    injector.handleContent({S("0"), S("x"), huge});
    EXPECT_EQ(input.takeEvents().size(), 4096);
    EXPECT_EQ(injector.typedLength(), 4096);
    injector.handleContent({S("0"), S("x"), huge});
    EXPECT_TRUE(input.takeEvents().isEmpty());
    injector.handleContent({S("1"), S("x"), S("")});
    const QString pairs = QString(4095, QLatin1Char('b')) + S("\xf0\x9f\x98\x80") + S("tail");
    injector.handleContent({S("0"), S("x"), pairs});
    EXPECT_EQ(input.takeEvents().size(), 4095);
    EXPECT_EQ(injector.typedLength(), 4095);
}
}  // namespace
