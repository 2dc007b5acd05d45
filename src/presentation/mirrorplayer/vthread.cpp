#include "presentation/mirrorplayer/vthread.h"

#include <QElapsedTimer>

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

void VThread::closeStream() { decoder_.close(); }

void VThread::pushPacket(const QByteArray& data) { queue_.put(mirror::Packet{data, sequence_++}); }

void VThread::run() {
    // Monotonic clock: a wall-clock step must not stall or unpace the stream.
    QElapsedTimer clock;
    clock.start();
    qint64 t0 = clock.elapsed();
    while (!stop_) {
        mirror::Packet packet = queue_.take();
        if (packet.isEmpty()) continue;
        if (!decoder_.decode(packet)) continue;
        mirror::VideoFrame frame = decoder_.frame();
        ++decoded_;
        // A picture that comes out of the decoder's threads within the same millisecond
        // waits too, so pictures are always at least 10 ms apart.
        const qint64 d = clock.elapsed() - t0;
        if (d >= 0 && d < kMinFrameIntervalMs) msleep(unsigned(kMinFrameIntervalMs - d));
        emit RenderFrame(frame);
        t0 = clock.elapsed();
    }
    exec();
}
