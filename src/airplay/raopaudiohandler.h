#pragma once
// The audio side of the AirPlay service: one handle per audio session, all calls for a
// session on that session's own thread.
#include <QByteArray>
#include <QObject>

class RaopAudioHandler : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void* audioInit(int bits, int channels, int samplerate) = 0;
    virtual void audioProcess(void* handle, const QByteArray& data) = 0;
    virtual void audioDestroy(void* handle) = 0;
    virtual void audioFlush(void* handle) { Q_UNUSED(handle); }
    virtual void audioSetVolume(void* handle, float volume) {
        Q_UNUSED(handle);
        Q_UNUSED(volume);
    }
    virtual void audioSetMetadata(void* handle, const QByteArray& data) {
        Q_UNUSED(handle);
        Q_UNUSED(data);
    }
    virtual void audioSetCoverart(void* handle, const QByteArray& data) {
        Q_UNUSED(handle);
        Q_UNUSED(data);
    }
};
