#pragma once
// The PCM of one audio session played through the default output device. The sink
// pulls from this device; playback waits until enough is buffered, and a buffer that
// grows past the limit is dropped to keep the latency bounded.
#include <QAudio>
#include <QAudioDevice>
#include <QAudioFormat>
#include <QByteArray>
#include <QIODevice>

class QAudioSink;

namespace AirPlay {
class AudioOutput : public QIODevice {
    Q_OBJECT
public:
    // Playback resumes above this many buffered bytes (about 98 ms of the mirror audio).
    static constexpr qsizetype kResumeAbove = 16383;
    // Everything buffered is dropped above this (about 186 ms).
    static constexpr qsizetype kDropAbove = 32768;

    explicit AudioOutput(QObject* parent = nullptr);
    ~AudioOutput() override;

    // 16-bit signed little-endian PCM on the default output device. False when
    // already set, for other sample sizes, or when the device refuses the format.
    bool setFormat(int bits, int channels, int sampleRate);
    bool setDevice(const QAudioDevice& device);
    // Starts pulling, suspended until enough is buffered.
    void start();
    void stop();
    // Drops what is buffered and starts again suspended.
    void flush();
    // Queues decoded PCM; ignored while there is no running sink.
    void writePcm(const QByteArray& data);

    bool isInitialised() const { return initialised; }
    qsizetype buffered() const { return buffer.size(); }
    QAudio::State sinkState() const;
    QAudioSink* sink() const { return audioSink; }

    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }

public slots:
    void stateChanged(QAudio::State state);

protected:
    qint64 readData(char* data, qint64 maxlen) override;
    qint64 writeData(const char* data, qint64 len) override;

private:
    bool initialised = false;
    QByteArray buffer;  // owned by the session thread, like everything here
    QAudioFormat format;
    QAudioDevice device;
    QAudioSink* audioSink = nullptr;
};
}  // namespace AirPlay
