#include "presentation/mirrorplayer/vthread.h"

#include <QElapsedTimer>

#include "stats/streamstats.h"

VThread::VThread(QObject* parent) : QThread(parent) {}

VThread::~VThread() {
    // The player normally lives as long as the process; when it does go away, the
    // thread must not be left blocked on the queue.
    stop_ = true;
    queue_.close();
    quit();
    wait();
}

void VThread::openStream(const char* config, int length) {
    queue_.clear();
    decoder_.open(config, length);
}

void VThread::openCodec(int codecId) {
    queue_.clear();
    decoder_.openCodec(codecId);
}

bool VThread::tryPushPacket(const QByteArray& data, int64_t captureUs) {
    const int64_t sequence = sequence_++;
    if (captureUs > 0) stamps_.stamp(sequence, captureUs);
    stats::StreamStats* stats = stats_.load();
    if (stats) stats->received(sequence, data.size());
    const bool queued = queue_.tryPut(mirror::Packet{data, sequence});
    if (!queued && stats) stats->refused();
    return queued;
}

void VThread::closeStream() { decoder_.close(); }

void VThread::pushPacket(const QByteArray& data) {
    const int64_t sequence = sequence_++;
    if (stats::StreamStats* stats = stats_.load()) stats->received(sequence, data.size());
    queue_.put(mirror::Packet{data, sequence});
}

void VThread::run() {
    // Monotonic clock: a wall-clock step must not stall or unpace the stream.
    constexpr qint64 kIntervalNs = qint64(kMinFrameIntervalMs) * 1000000;
    QElapsedTimer clock;
    clock.start();
    qint64 t0 = clock.nsecsElapsed() - kIntervalNs;
    // A decoded picture waiting for its turn (at least 10 ms after the previous one).
    mirror::VideoFrame waiting;
    while (!stop_) {
        mirror::Packet packet;
        if (waiting.isValid()) {
            const qint64 left = kIntervalNs - (clock.nsecsElapsed() - t0);
            if (left <= 0) {
                emit RenderFrame(waiting);
                waiting = mirror::VideoFrame();
                t0 = clock.nsecsElapsed();
                continue;
            }
            // Instead of sleeping out the interval, decode what is already here or comes
            // meanwhile: its picture replaces the waiting one. A backlog (after a slow
            // start or a stall) thus drains at decode speed rather than 10 ms a picture,
            // and pictures still go out at least 10 ms apart.
            packet = queue_.take(int((left + 999999) / 1000000));
        } else {
            packet = queue_.take();
        }
        if (packet.isEmpty()) continue;
        const qint64 decodeStart = clock.nsecsElapsed();
        if (!decoder_.decode(packet)) continue;
        ++decoded_;
        stats::StreamStats* stats = stats_.load();
        if (waiting.isValid()) {
            ++superseded_;
            if (stats) stats->superseded();
        }
        waiting = decoder_.frame();
        if (stats)
            stats->decoded((clock.nsecsElapsed() - decodeStart) / 1000, waiting.width(),
                           waiting.height());
    }
    exec();
}
