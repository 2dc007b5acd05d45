#include "browsershare/shareaudio.h"

#include <QObject>
#include <memory>

#include "airplay/audiooutput.h"
#include "browsershare/opuschunkdecoder.h"

class ShareAudioWorker : public QObject {
public:
    explicit ShareAudioWorker(ShareAudio* owner) : owner_(owner) {}
    ~ShareAudioWorker() override {
        if (output_) output_->stop();
    }

    void decode(const QByteArray& packet) {
        --owner_->pending_;
        if (!output_) {
            // Made here so that the output and its timer belong to this thread.
            output_ = std::make_unique<AirPlay::AudioOutput>();
            // A refused format leaves the share silent: writes are ignored.
            output_->setFormat(16, OpusChunkDecoder::kChannels, OpusChunkDecoder::kSampleRate);
            output_->start();
            output_->setStats(owner_->stats_);
        }
        const QByteArray pcm = decoder_.decode(packet);
        if (pcm.isEmpty()) {
            ++owner_->refused_;
            return;
        }
        ++owner_->decoded_;
        owner_->pcmBytes_ += pcm.size();
        output_->writePcm(pcm);
    }

private:
    ShareAudio* owner_;
    OpusChunkDecoder decoder_;
    std::unique_ptr<AirPlay::AudioOutput> output_;
};

ShareAudio::ShareAudio(std::shared_ptr<stats::StreamStats> stats)
    : stats_(std::move(stats)), worker_(new ShareAudioWorker(this)) {
    thread_.setObjectName(QStringLiteral("share audio"));
    worker_->moveToThread(&thread_);
    QObject::connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_.start();
}

ShareAudio::~ShareAudio() {
    // Packets still queued are dropped with the thread's events; the worker (and the
    // sound output) goes with the thread's end.
    thread_.quit();
    thread_.wait();
}

bool ShareAudio::push(const QByteArray& packet) {
    if (pending_.load() >= kMaxPending) {
        ++dropped_;
        return false;
    }
    ++pending_;
    QMetaObject::invokeMethod(
        worker_, [w = worker_, packet] { w->decode(packet); }, Qt::QueuedConnection);
    return true;
}
