#pragma once
// The AirPlay receiver library wrapped for the orchestrator: mirroring events go to the
// IMirrorEvents sink, each audio session gets a thread of its own on which the
// RaopAudioHandler plays it.
#include <QByteArray>
#include <QObject>

class IMirrorEvents;
struct raop_s;

class RaopService : public QObject {
    Q_OBJECT
public:
    explicit RaopService(QObject* parent = nullptr);
    ~RaopService() override;

    // cls: the RaopAudioHandler that plays the audio sessions. False when the library
    // could not be created (no key, bad arguments).
    bool init(int maxClients, void* cls);
    void setLogLevel(int level);
    // True when the RTSP server runs on the port (0 = any; see port()).
    bool start(quint16 port, QByteArray hwaddr);
    // Closes the RTSP connections of a sender address.
    void reset(const char* ip);
    bool isRunning();
    void stop();
    quint16 port() const { return boundPort; }

    // Where mirroring events go; process-wide because the library's video callbacks
    // carry no context. nullptr drops them.
    static void setMirrorEvents(IMirrorEvents* sink);

private:
    raop_s* raop = nullptr;
    quint16 boundPort = 0;
};
