#pragma once
// The figures of one sender's window, counted by the stages that do the work: the
// receiving thread (frames and bytes in), the decode thread (decoded, superseded,
// decode time), whoever paints (shown, arrival to paint) and the sound output (buffer
// depth, drop-outs). Every call is a few additions under an uncontended lock; nothing
// looks at a frame's pixels. Thread-safe.
#include <QMutex>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>

#include "stats/slidingwindow.h"
#include "stats/windowstats.h"

namespace stats {

class StreamStats {
public:
    using Clock = std::function<int64_t()>;  // microseconds, monotonic
    static constexpr int64_t kRateSpanUs = 1000000;
    static constexpr int64_t kLatencySpanUs = 5000000;
    // Frames between arriving and being painted that can be matched up.
    static constexpr int kArrivalsKept = 64;

    explicit StreamStats(QString key, Clock clock = &nowUs);

    // A stream or page starts: the counts from zero, its age from now.
    void open(const QString& kind, const QString& codec);
    // Shows as `kind` (a page switch): nothing when it already does; else counts and age
    // from now, the codec and picture size kept when the kind is the last one's.
    void resume(const QString& kind);
    // Nothing shows any more.
    void close();
    bool isOpen() const;
    QString key() const { return key_; }

    // Frame `sequence` of `bytes` arrived (receiving thread).
    void received(int64_t sequence, qint64 bytes);
    // A frame dropped before decoding: no room for it.
    void refused();
    // A picture came out of the decoder after `decodeUs` of decoding.
    void decoded(int64_t decodeUs, int width, int height);
    // A decoded picture replaced by a newer one before its turn to be shown.
    void superseded();
    // The picture of frame `sequence` was painted now (-1: a repaint, not a new frame).
    void shown(int64_t sequence);
    // A picture that could not be painted.
    void lost();
    // What a media page knows of its picture (codec, size) when the player says.
    void setPicture(const QString& codec, int width, int height);
    // The sound output's state now: what waits to be played, and drop-outs so far.
    void audio(int bufferMs, qint64 dropouts);

    WindowStats snapshot() const;

private:
    void resetLocked();

    const QString key_;
    const Clock clock_;
    mutable QMutex mutex_;
    bool open_ = false;
    QString kind_, codec_;
    int width_ = 0, height_ = 0;
    int64_t openedUs_ = 0;
    BucketWindow received_, refused_, decoded_, superseded_, shown_, lost_;
    SampleWindow latency_;
    std::array<std::pair<int64_t, int64_t>, kArrivalsKept> arrivals_{};  // sequence, time
    int audioBufferMs_ = -1;
    qint64 audioDropouts_ = 0;
};

}  // namespace stats
