#pragma once
// A small JPEG of the newest picture of a mirror page, for the moderator page. Taken
// on the decode thread from the frame it already decoded, at most once per
// kIntervalMs, so painting never waits for it; read from any thread.
#include <QByteArray>
#include <QElapsedTimer>
#include <QMutex>
#include <memory>

#include "airplay/h264decoder_types.h"

class FrameConverter;

class ThumbnailTap {
public:
    static constexpr int kIntervalMs = 2000;
    static constexpr int kWidth = 192;
    static constexpr int kHeight = 108;

    ThumbnailTap();
    ~ThumbnailTap();

    // Decode thread: every picture is offered; one in kIntervalMs is kept.
    void offer(const mirror::VideoFrame& frame);
    // Any thread: the latest thumbnail (JPEG), empty when none or after clear().
    QByteArray jpeg() const;
    void clear();

private:
    std::unique_ptr<FrameConverter> converter_;  // decode thread
    QElapsedTimer last_;                         // decode thread
    mutable QMutex mutex_;
    QByteArray jpeg_;  // guarded by mutex_
};
