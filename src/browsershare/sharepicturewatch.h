#pragma once
// Whether a browser share's picture reached the receiver's screen: from the start of a
// share (or a decoder that started over) it asks for a key frame every kKeyFrameMs while
// nothing was decoded, says once when the first picture is shown, and once when none is
// shown kLateMs after the start. Fed with the window's counts; no clock or thread of its own.
#include <QtGlobal>

namespace share {

class PictureWatch {
public:
    static constexpr qint64 kKeyFrameMs = 1000;
    static constexpr qint64 kLateMs = 5000;

    enum Action { None = 0, AskKeyFrame = 1, Shown = 2, Late = 4 };

    // A stream starts now; the counts are the window's so far.
    void start(qint64 nowMs, qint64 decoded, qint64 shown);
    // What to do now, as Action bits; nothing once the first picture was shown.
    int update(qint64 nowMs, qint64 decoded, qint64 shown);
    bool watching() const { return watching_; }
    qint64 startedMs() const { return startedMs_; }

private:
    bool watching_ = false;
    bool late_ = false;
    qint64 startedMs_ = 0;
    qint64 lastAskMs_ = 0;
    qint64 decodedBase_ = 0;
    qint64 shownBase_ = 0;
};

}  // namespace share
