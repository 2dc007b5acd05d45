#pragma once
// The one object that starts every network service at start-up and offers the
// window manager two operations on a sender: drop its mirroring connections, and
// tell it to stop mirroring. Services live until the process ends.
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpSocket>

class AcceptThread;
namespace AirPlay {
class AudioCallbacks;
}
class MirrorStateService;
class QTcpServer;
class RaopService;
class ShareService;
class QTcpSocket;
class TavoraMessageHandler;
class TavoraTCPServer;
class desktop_mdns;
class mirrorhandlers;
class mirrorservice;

class Server : public QObject {
    Q_OBJECT
public:
    explicit Server(QObject* parent = nullptr);

    // Drops the RTSP and mirror-data connections of a sender.
    void disconnect(const QString& ip);
    // Sends "STOP_MIRROR" to a desktop sender.
    void disableReconnect(const QString& ip);

signals:
    // A sender opened its input back-channel (port 52020); the socket stays owned
    // by the touch-message server. Connected to the sender's window.
    void backChannelConnected(QString ip, QTcpSocket* socket);

private:
    desktop_mdns* mdns = nullptr;  // presence service (UDP 48689), never deleted
    void startMdns();
    void startTavoraServer();
    void startAirplay();
    void startWebServer();
    void startTouchMessageServer();
    void startMirrorStateService();
    void startShareService();
    void onTouchMessageConnection();
    AcceptThread* acceptThread();

    // Listens and accepts for the control and mirror-data servers, which live in it
    // with their pools; never deleted (its servers run until the process ends).
    AcceptThread* accepting = nullptr;
    TavoraTCPServer* tavoraServer = nullptr;           // control server, never deleted
    TavoraMessageHandler* messageHandler = nullptr;    // its request handler, never deleted
    QTcpServer* touchMessageServer = nullptr;          // child
    MirrorStateService* mirrorStateService = nullptr;  // never deleted
    // Plays the AirPlay audio sessions; never deleted, as the service whose session
    // threads call it may still run when this object goes.
    AirPlay::AudioCallbacks* audioCallbacks = nullptr;
    RaopService* raopService = nullptr;       // AirPlay RTSP service, never deleted
    mirrorhandlers* mirrorHandler = nullptr;  // mirror-data request handler, never deleted
    mirrorservice* mirrorService = nullptr;   // mirror-data server (51030), never deleted
    ShareService* shareService = nullptr;     // share port (52443), never deleted
    // The newest back-channel of each sender (port 52020).
    QHash<QString, QPointer<QTcpSocket>> backChannels;
};
