#pragma once
// A share's tab sound: Opus packets handed over from the share thread, decoded on a
// thread of their own and played through the same sound output as mirror audio. The
// hand-over never waits: past kMaxPending packets not yet decoded, packets are dropped.
#include <QByteArray>
#include <QThread>
#include <atomic>
#include <memory>

namespace stats {
class StreamStats;
}

class ShareAudioWorker;

class ShareAudio {
public:
    // About half a second of the page's 20 ms packets.
    static constexpr int kMaxPending = 25;

    // `stats`: the sender window's figures, told the sound's buffer depth and drop-outs.
    explicit ShareAudio(std::shared_ptr<stats::StreamStats> stats = nullptr);
    ~ShareAudio();
    ShareAudio(const ShareAudio&) = delete;
    ShareAudio& operator=(const ShareAudio&) = delete;

    // From any thread; false when the packet was dropped.
    bool push(const QByteArray& packet);

    // Counters, readable from any thread.
    qint64 decoded() const { return decoded_.load(); }
    qint64 refused() const { return refused_.load(); }
    qint64 dropped() const { return dropped_.load(); }
    qint64 pcmBytes() const { return pcmBytes_.load(); }

private:
    friend class ShareAudioWorker;
    std::shared_ptr<stats::StreamStats> stats_;
    QThread thread_;
    ShareAudioWorker* worker_;  // lives on thread_, deleted when it finishes
    std::atomic<int> pending_{0};
    std::atomic<qint64> decoded_{0};
    std::atomic<qint64> refused_{0};
    std::atomic<qint64> dropped_{0};
    std::atomic<qint64> pcmBytes_{0};
};
