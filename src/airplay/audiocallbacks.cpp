/*
 * Gives each session its own AudioOutput as an opaque handle, which the later calls cast back.
 * audioDestroy deletes the object, so it must be the last call for a handle. The mutex guards only
 * the list of outputs, not playback.
 */
#include "airplay/audiocallbacks.h"

#include <QMutexLocker>

#include "airplay/audiooutput.h"

namespace AirPlay {
void* AudioCallbacks::audioInit(int bits, int channels, int samplerate) {
    auto* output = new AudioOutput();
    // A refused format leaves the session silent: writes are ignored.
    output->setFormat(bits, channels, samplerate);
    output->start();
    QMutexLocker lock(&mutex);
    outputs.append(output);
    return output;
}

void AudioCallbacks::audioProcess(void* handle, const QByteArray& data) {
    if (handle) static_cast<AudioOutput*>(handle)->writePcm(data);
}

void AudioCallbacks::audioFlush(void* handle) {
    if (handle) static_cast<AudioOutput*>(handle)->flush();
}

void AudioCallbacks::audioSetVolume(void* handle, float volume) {
    Q_UNUSED(handle);
    Q_UNUSED(volume);
}

void AudioCallbacks::audioDestroy(void* handle) {
    auto* output = static_cast<AudioOutput*>(handle);
    if (!output) return;
    {
        // Held only for the removal, so stopping the sink does not hold up other sessions.
        QMutexLocker lock(&mutex);
        outputs.removeAll(output);
    }
    output->stop();
    delete output;
}

int AudioCallbacks::sessionCount() const {
    QMutexLocker lock(&mutex);
    return int(outputs.size());
}
}  // namespace AirPlay
