#pragma once
// The decode-and-pace thread of one mirror player: takes packets from the bounded
// queue, decodes them and hands pictures on (RenderFrame, emitted in this thread), at
// most one every 10 ms. A picture decoded while the previous one is less than 10 ms
// old waits; if a newer one is decoded meanwhile, the newer one goes out instead.
#include <QThread>
#include <atomic>

#include "airplay/h264decoder.h"
#include "presentation/mirrorplayer/blockingqueue.h"
#include "presentation/mirrorplayer/capturestamps.h"

namespace stats {
class StreamStats;
}

class VThread : public QThread {
    Q_OBJECT
public:
    static constexpr int kQueueCapacity = 5;
    static constexpr int kMinFrameIntervalMs = 10;

    explicit VThread(QObject* parent = nullptr);
    ~VThread() override;

    // Receiver thread: empties the queue and (re)opens the decoder.
    void openStream(const char* config, int length);
    void closeStream();
    // Receiver thread: blocks while kQueueCapacity packets wait.
    void pushPacket(const QByteArray& data);
    // Any thread: opens for the codec (an AVCodecID) of a stream that carries its
    // configuration in its key frames.
    void openCodec(int codecId);
    // Never blocks: false when kQueueCapacity packets wait. A capture time (sender's
    // clock, us since the epoch) is kept for the capture-to-paint figures.
    bool tryPushPacket(const QByteArray& data, int64_t captureUs = 0);
    CaptureStamps* captureStamps() { return &stamps_; }
    // Told of every packet in, every picture decoded and every one replaced; must outlive
    // the thread's work.
    void setStats(stats::StreamStats* stats) { stats_.store(stats); }

    int queued() const { return queue_.size(); }
    qint64 decodedFrames() const { return decoded_.load(); }
    // Pictures replaced by a newer one before their turn came.
    qint64 supersededFrames() const { return superseded_.load(); }
    H264Decoder* decoder() { return &decoder_; }

signals:
    void RenderFrame(mirror::VideoFrame frame);

protected:
    void run() override;

private:
    std::atomic<bool> stop_{false};  // set only when the owner goes away
    BlockingQueue<mirror::Packet> queue_{kQueueCapacity, 0};
    H264Decoder decoder_;
    CaptureStamps stamps_;
    std::atomic<int64_t> sequence_{0};  // receiver thread
    std::atomic<qint64> decoded_{0};
    std::atomic<qint64> superseded_{0};
    std::atomic<stats::StreamStats*> stats_{nullptr};
};
