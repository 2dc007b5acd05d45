#pragma once
// The PCM of one audio session played through the default output device. Playback
// waits until enough is buffered; from then on every block is handed to the sound
// server as soon as it has room, and only what it cannot take stays here. What piles
// up while the sound server takes nothing is cut from the front to keep the latency
// bounded, so the sink never runs dry because of it.
#include <QAudio>
#include <QAudioDevice>
#include <QAudioFormat>
#include <QByteArray>
#include <QElapsedTimer>
#include <QIODevice>
#include <memory>

namespace stats {
class StreamStats;
}

class QAudioSink;
class QTimer;

namespace AirPlay {
class AudioOutput : public QIODevice {
    Q_OBJECT
public:
    // Playback starts above this many buffered bytes (about 98 ms of the mirror audio).
    static constexpr qsizetype kResumeAbove = 16383;
    // More than this waiting here (about 186 ms) is cut back to kResumeAbove + 1 bytes,
    // the oldest dropped.
    static constexpr qsizetype kDropAbove = 32768;

    explicit AudioOutput(QObject* parent = nullptr);
    ~AudioOutput() override;

    // 16-bit signed little-endian PCM on the default output device. False when
    // already set, for other sample sizes, or when the device refuses the format.
    bool setFormat(int bits, int channels, int sampleRate);
    bool setDevice(const QAudioDevice& device);
    // Opens the sink, suspended until enough is buffered.
    void start();
    void stop();
    // Drops what is buffered and starts again suspended.
    void flush();
    // Queues decoded PCM; ignored while there is no running sink.
    void writePcm(const QByteArray& data);

    bool isInitialised() const { return initialised; }
    // Bytes waiting here, not yet taken by the sound server.
    qsizetype buffered() const { return buffer.size(); }
    // Bytes cut because the sound server took nothing for too long.
    qint64 droppedBytes() const { return dropped; }
    // Times the sound server ran dry while playing, and times its stream was restarted
    // because it played nothing while data waited.
    int underrunCount() const { return underruns; }
    int restartCount() const { return restarts; }
    // Times the sound stopped short: ran dry, or had its oldest part cut.
    qint64 dropouts() const { return underruns + cuts; }
    // Sound written here and not yet played: waiting here and in the sink's buffer.
    int bufferedMs() const;
    // Where the buffer depth and drop-outs are told after every block.
    void setStats(std::shared_ptr<stats::StreamStats> stats);
    QAudio::State sinkState() const;
    QAudioSink* sink() const { return audioSink; }

    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }

public slots:
    void stateChanged(QAudio::State state);

protected:
    // What the sound server takes is read from here, whole samples only.
    qint64 readData(char* data, qint64 maxlen) override;
    qint64 writeData(const char* data, qint64 len) override;

private:
    void queuePcm(const QByteArray& data);
    void report();
    // Hands the sound server as much as it has room for.
    void pump();
    // Uncorks and triggers the sink's stream.
    void startPlaying();
    // Starts a new stream with the sound server's default buffer.
    QIODevice* startSink();
    // Replaces the sink's stream by a new one, suspended.
    void restartStream();
    // The sound server played everything: a new stream, waiting for the threshold.
    void ranDry();

    // Everything here is owned by the session thread.
    bool initialised = false;
    bool playing = false;  // the start threshold was reached since the last (re)start
    QByteArray buffer;
    QAudioFormat format;
    QAudioDevice device;
    QAudioSink* audioSink = nullptr;
    QIODevice* sinkInput = nullptr;  // the sink's push device while started
    QTimer* pumpTimer = nullptr;     // takes over when blocks stop arriving
    qint64 dropped = 0;
    int underruns = 0;
    int restarts = 0;
    int cuts = 0;
    std::shared_ptr<stats::StreamStats> stats_;
    QElapsedTimer progress;  // since the sound server last played something new
    qint64 lastPlayedUSecs = 0;
};
}  // namespace AirPlay
