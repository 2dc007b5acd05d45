#include "airplay/audiooutput.h"

#include <QAudioSink>
#include <QDebug>
#include <QLoggingCategory>
#include <QMediaDevices>
#include <QTimer>

// Every state change and every resume/flush/drop decision, for finding gaps in
// playback: QT_LOGGING_RULES="tavora.airplay.audio.debug=true".
Q_LOGGING_CATEGORY(lcAudio, "tavora.airplay.audio", QtWarningMsg)

// Why the sink is fed by pushing: Qt 6's PulseAudio sink, pulling from a device, reads
// on a 20 ms timer and, on the first read that finds nothing, reports idle and stops
// pulling for good (until a resume). Suspending it then corks the stream, which also
// stops what the sound server already holds. Both left gaps in audio that arrived in
// time; pushing each block as it arrives, and resuming an idle sink (which restarts
// the stream at once instead of waiting for its pre-buffer), does not.

namespace AirPlay {
namespace {
// While data waits and no block arrives, the sink is offered it this often.
constexpr int kPumpMs = 5;
}  // namespace

AudioOutput::AudioOutput(QObject* parent) : QIODevice(parent) {
    pumpTimer = new QTimer(this);
    pumpTimer->setInterval(kPumpMs);
    connect(pumpTimer, &QTimer::timeout, this, &AudioOutput::pump);
}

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
    // Unbuffered: what the sound server takes is exactly what leaves the buffer.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    buffer.clear();
    playing = false;
    sinkInput = audioSink->start();
    audioSink->suspend();
    qCDebug(lcAudio) << "start: suspended until" << kResumeAbove + 1 << "bytes";
}

void AudioOutput::stop() {
    pumpTimer->stop();
    if (!audioSink || audioSink->state() == QAudio::StoppedState) return;
    qCDebug(lcAudio) << "stop with" << buffer.size() << "bytes unplayed";
    audioSink->stop();
    sinkInput = nullptr;
    playing = false;
    buffer.clear();
    close();
}

void AudioOutput::flush() {
    if (!audioSink) return;
    qCDebug(lcAudio) << "flush" << buffer.size() << "bytes";
    stop();
    audioSink->reset();
    start();
}

void AudioOutput::writePcm(const QByteArray& data) {
    if (!audioSink || audioSink->state() == QAudio::StoppedState) return;
    buffer.append(data);
    if (!playing) {
        if (buffer.size() <= kResumeAbove) return;
        playing = true;
        qCDebug(lcAudio) << "resume: start threshold reached with" << buffer.size() << "bytes";
        audioSink->resume();
    } else if (audioSink->state() == QAudio::IdleState) {
        // The sound server ran dry (the sender paused, or the machine stalled): restart
        // the stream now rather than after its pre-buffer fills up again.
        qCDebug(lcAudio) << "resume: sink idle, new data" << buffer.size() << "bytes";
        audioSink->resume();
    }
    pump();
    if (buffer.size() > kDropAbove) {
        // The sound server took nothing for a while; keep the newest audio so that the
        // latency stays bounded and the sink still has something to play.
        const qsizetype cut = (buffer.size() - (kResumeAbove + 1)) & ~qsizetype(3);
        qCDebug(lcAudio) << "drop" << cut << "oldest bytes: sink took nothing, state"
                         << audioSink->state() << "room" << audioSink->bytesFree();
        buffer.remove(0, cut);
        dropped += cut;
    }
}

void AudioOutput::pump() {
    if (!playing || !sinkInput || buffer.isEmpty()) {
        pumpTimer->stop();
        return;
    }
    const int frame = format.bytesPerFrame() > 0 ? format.bytesPerFrame() : 4;
    qint64 room = audioSink->bytesFree();
    qint64 n = qMin(qint64(buffer.size()), room);
    n -= n % frame;
    if (n > 0) {
        QByteArray chunk(n, Qt::Uninitialized);
        n = read(chunk.data(), n);
        qint64 written = n > 0 ? sinkInput->write(chunk.constData(), n) : 0;
        if (written < n) {
            // The sink took less than it offered: keep the rest, in order.
            buffer.prepend(chunk.constData() + qMax<qint64>(written, 0),
                           n - qMax<qint64>(written, 0));
        }
    }
    if (buffer.isEmpty())
        pumpTimer->stop();
    else if (!pumpTimer->isActive())
        pumpTimer->start();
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
    // Logged only: running dry is handled when the next data arrives (writePcm), and
    // suspending here would cork what the sound server still holds.
    qCDebug(lcAudio) << "state" << state << "error" << audioSink->error() << "buffered"
                     << buffer.size() << "playing" << playing;
}
}  // namespace AirPlay
