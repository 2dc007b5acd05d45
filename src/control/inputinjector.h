#pragma once
// Turns a sender's gestures, keys and text into system input: the touchpad, touch
// screen, slide, long press and air-mouse arithmetic over the 1280 x 720 reference
// space. State is process-wide and not thread-safe; the caller holds the input lock.
#include <QStringList>
#include <functional>

#include "control/touchevent.h"
#include "platform/inputbackend.h"

class InputInjector {
public:
    using Clock = std::function<qint64()>;  // milliseconds, monotonic
    InputInjector(platform::IInputBackend* input, platform::ISystemVolume* volume,
                  platform::DesktopRect desktop, Clock clock);

    void handleTouchEvent(const TouchEvent& event);
    void handleMirrorTouch(const TouchEvent& event);
    void handleSlide(const TouchEvent& event, bool vertical);
    void handleLongPress(const TouchEvent& event);
    void handleGyro(float x, float y, int button);
    void handleKeyEvent(int code);
    // The words of a CONTENT argument (state, ignored, the sender's whole field).
    void handleContent(const QStringList& words);
    // The state change of handleContent without the typing: returns the text still to
    // be typed, so that a caller can type it one character at a time.
    QString contentText(const QStringList& words);
    void typeText(const QString& text);
    void typeText(const std::u32string& text);
    void typeCharacter(char32_t codePoint);
    // A text is complete (the backend gives back keys it borrowed for it).
    void textDone();
    // Characters of one CONTENT field that count; the rest is dropped with a log line.
    static constexpr qsizetype kContentLimit = 4096;
    void setInputMode(int mode) { inputMode = mode; }
    // The desktop moved or was measured anew (a compositor telling its monitor late).
    void setDesktop(platform::DesktopRect rect) { desktop = rect; }

    int typedLength() const { return typed; }

private:
    void tapKey(platform::Key key);
    int absoluteX(qint64 ix) const;
    int absoluteY(qint64 iy) const;

    platform::IInputBackend* input;
    platform::ISystemVolume* volume;
    platform::DesktopRect desktop;
    Clock clock;

    int inputMode = 0;
    // touchpad
    int padLastX = 0, padLastY = 0;
    qint64 padDownMs = 0, padUpMs = 0;
    bool twoFingerScroll = false;
    // slide
    int slideLastX = 0, slideLastY = 0;
    // touch screen: position of the last down
    int touchDownX = 0, touchDownY = 0;
    // text: length of the sender's field already typed
    int typed = 0;
};
