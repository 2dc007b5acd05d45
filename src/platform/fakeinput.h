/*
 * The rectangle and touch flag fixed at construction answer the queries, while the input calls
 * share one list of lines and a mutex. The volume class stands apart and keeps its state in one
 * plain integer.
 */
#pragma once
// Recording input and volume backends for tests: every call becomes one text line.
#include <QMutex>
#include <QStringList>

#include "platform/inputbackend.h"

namespace platform {

class FakeInputBackend : public IInputBackend {
public:
    explicit FakeInputBackend(DesktopRect rect = {0, 0, 1920, 1080}, bool touch = false)
        : rect(rect), hasTouch(touch) {}

    DesktopRect desktopRect() override { return rect; }
    void moveRelative(int dx, int dy) override;
    void moveAbsolute(int x, int y) override;
    void button(MouseButton button, bool down) override;
    void wheel(int delta) override;
    void key(Key key, bool down) override;
    void typeCharacter(char32_t codePoint) override;
    bool touchAvailable() const override { return hasTouch; }
    void touch(TouchPhase phase, int x, int y) override;

    QStringList takeEvents();

private:
    void record(const QString& line);
    QMutex mutex;
    QStringList events;
    DesktopRect rect;
    bool hasTouch;
};

class FakeSystemVolume : public ISystemVolume {
public:
    explicit FakeSystemVolume(int initial = 50) : value(initial) {}
    int percent() override { return value; }
    // A negative value means no output device and stays so: from -1, setPercent(30) leaves -1.
    // Otherwise 130 is stored as 100 and -5 as 0, so no call can make a present device vanish.
    void setPercent(int p) override {
        if (value < 0) return;
        value = p < 0 ? 0 : (p > 100 ? 100 : p);
    }
    int value;
};

}  // namespace platform
