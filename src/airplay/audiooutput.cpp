#include "airplay/audiooutput.h"

#include <QAudioSink>
#include <QDebug>
#include <QLoggingCategory>
#include <QMediaDevices>
#include <QTimer>

#include "stats/streamstats.h"

// Every state change and every resume/flush/drop decision, for finding gaps in
// playback: QT_LOGGING_RULES="tavora.airplay.audio.debug=true".
Q_LOGGING_CATEGORY(lcAudio, "tavora.airplay.audio", QtWarningMsg)

// Why the sink is fed by pushing: Qt 6's PulseAudio sink, pulling from a device, reads
// on a 20 ms timer and, on the first read that finds nothing, reports idle and stops
// pulling for good (until a resume). Pushing each block as it arrives does not.
//
// Why running dry starts over from the threshold: in push mode Qt 6.4 answers every
// underflow of the sound server with a drain, which switches the server's pre-buffer
// off, and its resume() does nothing for an idle sink. Blocks arriving after the sink
// ran dry were therefore played one by one the moment they came, with nothing held in
// reserve: every block ran dry again, the sink flipped between idle and active on each
// one and the sound stayed broken (on a null sink's monitor: silent) for the rest of the
// session. A new stream, started (triggered) once the threshold is buffered again,
// has its reserve back and none of the old one's state.

namespace AirPlay {
namespace {
// While data waits and no block arrives, the sink is offered it this often.
constexpr int kPumpMs = 5;
// Data waiting here while the sound server plays nothing for this long means its stream
// is stuck (corked or stalled): it is started again.
constexpr qint64 kStuckMs = 1000;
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
    sinkInput = startSink();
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
    queuePcm(data);
    report();
}

void AudioOutput::queuePcm(const QByteArray& data) {
    buffer.append(data);
    if (!playing) {
        if (buffer.size() <= kResumeAbove) return;
        qCDebug(lcAudio) << "resume: start threshold reached with" << buffer.size() << "bytes";
        startPlaying();
    } else if (audioSink->state() == QAudio::IdleState) {
        // Ran dry and the notice is still on its way: start over from the threshold.
        ranDry();
        if (!playing) return;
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
        ++cuts;
        if (!progress.isValid()) progress.start();
        const qint64 played = audioSink->processedUSecs();
        if (played != lastPlayedUSecs) {
            lastPlayedUSecs = played;
            progress.restart();
        } else if (progress.elapsed() > kStuckMs) {
            qCDebug(lcAudio) << "restart: the sound server played nothing for" << progress.elapsed()
                             << "ms";
            ++restarts;
            restartStream();
            startPlaying();
            pump();
        }
    }
}

void AudioOutput::setStats(std::shared_ptr<stats::StreamStats> stats) { stats_ = std::move(stats); }

int AudioOutput::bufferedMs() const {
    qint64 bytes = buffer.size();
    if (audioSink && sinkInput)
        bytes += qMax<qint64>(0, audioSink->bufferSize() - audioSink->bytesFree());
    return format.isValid()
               ? int(format.durationForBytes(qint32(qMin<qint64>(bytes, INT32_MAX))) / 1000)
               : 0;
}

void AudioOutput::report() {
    if (stats_) stats_->audio(bufferedMs(), dropouts());
}

void AudioOutput::startPlaying() {
    playing = true;
    progress.invalidate();
    lastPlayedUSecs = audioSink->processedUSecs();
    // resume() acts only on a suspended sink: it uncorks the stream and triggers it, so
    // it plays without waiting for the server's own pre-buffer.
    if (audioSink->state() != QAudio::SuspendedState) audioSink->suspend();
    audioSink->resume();
}

void AudioOutput::restartStream() {
    playing = false;
    pumpTimer->stop();
    // A new stream: whatever the old one was left in (a drain Qt asked for on its
    // underflow, an idle state noticed late, a cork) goes with it.
    audioSink->stop();
    sinkInput = startSink();
    audioSink->suspend();
}

QIODevice* AudioOutput::startSink() {
    // Qt keeps the last stream's buffer size and asks for it as the next stream's
    // latency, which the sound server then halves: every new stream (each flush, each
    // restart) would get half the buffer of the one before, until the sound broke up.
    // Its default each time instead.
    audioSink->setBufferSize(0);
    return audioSink->start();
}

void AudioOutput::ranDry() {
    ++underruns;
    qCDebug(lcAudio) << "ran dry: new stream, suspended until" << kResumeAbove + 1 << "bytes, have"
                     << buffer.size();
    restartStream();
    report();
    if (buffer.size() > kResumeAbove) {
        qCDebug(lcAudio) << "resume: start threshold reached with" << buffer.size() << "bytes";
        startPlaying();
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
    qCDebug(lcAudio) << "state" << state << "error" << audioSink->error() << "buffered"
                     << buffer.size() << "playing" << playing;
    // The notice comes from the sound server's thread and may be stale: act on the
    // sink's state now. Idle while playing means the server played everything it had.
    if (state == QAudio::IdleState && playing && audioSink->state() == QAudio::IdleState) ranDry();
}
}  // namespace AirPlay
