#pragma once
// Lives on an audio session's thread and forwards the library's audio callbacks, which
// reach it by name through blocking queued calls, to the RaopAudioHandler.
#include <QObject>

class RaopAudioHandler;

class RaopCallbackHandler : public QObject {
    Q_OBJECT
public:
    explicit RaopCallbackHandler(RaopAudioHandler* handler) : handler(handler) {}

public slots:
    // `session` is the address where the new handle is stored.
    void audioInit(void* session, int bits, int channels, int samplerate);
    void audioProcess(void* session, void* buffer, int buflen);
    void audioDestroy(void* session);
    void audioFlush(void* session);
    void audioSetVolume(void* session, float volume);
    void audioSetMetadata(void* session, void* buffer, int buflen);
    void audioSetCoverart(void* session, void* buffer, int buflen);

private:
    RaopAudioHandler* handler;
};
