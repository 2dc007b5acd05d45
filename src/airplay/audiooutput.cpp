#include "airplay/audiooutput.h"

#include <QAudioSink>
#include <QDebug>
#include <QMediaDevices>

namespace AirPlay {
AudioOutput::AudioOutput(QObject* parent) : QIODevice(parent) {}

AudioOutput::~AudioOutput() { stop(); }

bool AudioOutput::setFormat(int bits, int channels, int sampleRate) {
    if (initialised || bits != 16) return false;
    format.setSampleFormat(QAudioFormat::Int16);
    format.setChannelCount(channels);
    format.setSampleRate(sampleRate);
    initialised = setDevice(QMediaDevices::defaultAudioOutput());
    return initialised;
}

bool AudioOutput::setDevice(const QAudioDevice& newDevice) {
    if (newDevice.isNull() || !newDevice.isFormatSupported(format)) {
        qDebug() << "Format not supported!";
        return false;
    }
    device = newDevice;
    bool wasPlaying = audioSink && audioSink->state() != QAudio::StoppedState;
    stop();
    delete audioSink;
    audioSink = new QAudioSink(device, format, this);
    connect(audioSink, &QAudioSink::stateChanged, this, &AudioOutput::stateChanged);
    if (wasPlaying) start();
    return true;
}

QAudio::State AudioOutput::sinkState() const {
    return audioSink ? audioSink->state() : QAudio::StoppedState;
}

void AudioOutput::start() {
    if (!audioSink || audioSink->state() != QAudio::StoppedState) return;
    open(QIODevice::ReadOnly);
    buffer.clear();
    audioSink->start(this);
    audioSink->suspend();
}

void AudioOutput::stop() {
    if (!audioSink || audioSink->state() == QAudio::StoppedState) return;
    audioSink->stop();
    buffer.clear();
    close();
}

void AudioOutput::flush() {
    if (!audioSink) return;
    stop();
    audioSink->reset();
    start();
}

void AudioOutput::writePcm(const QByteArray& data) {
    if (!audioSink || audioSink->state() == QAudio::StoppedState) return;
    buffer.append(data);
    if (buffer.size() > kDropAbove) flush();
    if ((audioSink->state() == QAudio::SuspendedState || audioSink->state() == QAudio::IdleState) &&
        buffer.size() > kResumeAbove)
        audioSink->resume();
}

qint64 AudioOutput::readData(char* data, qint64 maxlen) {
    qint64 n = qMin(qint64(buffer.size()), maxlen) & ~qint64(1);  // whole samples
    if (n <= 0) return 0;
    memcpy(data, buffer.constData(), size_t(n));
    buffer.remove(0, qsizetype(n));
    return n;
}

qint64 AudioOutput::writeData(const char*, qint64) { return 0; }

qint64 AudioOutput::bytesAvailable() const { return buffer.size() + QIODevice::bytesAvailable(); }

void AudioOutput::stateChanged(QAudio::State state) {
    // On underrun, wait until a full start threshold has accumulated again. Qt 6's
    // PulseAudio sink reports running dry as IdleState without UnderrunError and then
    // stops pulling, so the idle state alone counts as an underrun here.
    if (state == QAudio::IdleState && buffer.size() <= kResumeAbove) audioSink->suspend();
}
}  // namespace AirPlay
