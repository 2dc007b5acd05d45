#pragma once
// Remote playback control of the video and audio pages; times in milliseconds.
#include <QString>
#include <QtGlobal>

class IPlayContrl {
public:
    virtual ~IPlayContrl() = default;
    virtual void MediaOpen(QString url) = 0;
    virtual void MediaStop() = 0;
    virtual void MediaPause() = 0;
    virtual void MediaResume() = 0;
    virtual void MediaSeekTo(qint64 post) = 0;
    virtual void MediaSetVol(int value) = 0;
    virtual int MediaGetCurVol() = 0;
    virtual int MediaGetPosition() = 0;
    virtual int MediaGetDuration() = 0;
};
