#pragma once
// The one object that starts every network service at start-up and offers the
// window manager two operations on a sender: drop its mirroring connections, and
// tell it to stop mirroring. Services live until the process ends.
#include <QObject>
#include <QString>

class Server : public QObject {
    Q_OBJECT
public:
    explicit Server(QObject* parent = nullptr);

    // Drops the RTSP and mirror-data connections of a sender.
    void disconnect(const QString& ip);
    // Sends "STOP_MIRROR" to a desktop sender.
    void disableReconnect(const QString& ip);

private:
    void startMdns();
    void startTavoraServer();
    void startAirplay();
    void startWebServer();
};
