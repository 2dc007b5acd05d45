#pragma once
// Plays each audio session of the AirPlay service through its own AudioOutput. One
// object serves all sessions; each call runs on the session's thread.
#include <QList>
#include <QMutex>

#include "airplay/raopaudiohandler.h"

namespace AirPlay {
class AudioOutput;

class AudioCallbacks : public RaopAudioHandler {
    Q_OBJECT
public:
    using RaopAudioHandler::RaopAudioHandler;
    void* audioInit(int bits, int channels, int samplerate) override;
    void audioProcess(void* handle, const QByteArray& data) override;
    void audioDestroy(void* handle) override;
    void audioFlush(void* handle) override;
    // Accepted; the playback volume stays as it is.
    void audioSetVolume(void* handle, float volume) override;

    int sessionCount() const;

private:
    mutable QMutex mutex;  // sessions run on different threads
    QList<AudioOutput*> outputs;
};
}  // namespace AirPlay
