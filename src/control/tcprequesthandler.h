#pragma once
// What a TCP server built on the connection pool does with the bytes of its
// connections. One object serves all connections of its server, so every operation
// may run on several connection threads at once and must keep per-call state local.
#include <QByteArray>
#include <QObject>

class QTcpSocket;

class tcprequesthandler : public QObject {
    Q_OBJECT
public:
    explicit tcprequesthandler(QObject* parent = nullptr);

    void setPort(int port) { m_port = port; }
    int port() const { return m_port; }

public slots:
    // One chunk as a read returned it: part of a message, a message or several.
    virtual void handleMessage(QTcpSocket* socket, QByteArray data);
    // A connection has just been attached to `socket` (on its connection thread).
    virtual void connectionOpened(QTcpSocket* socket);

private:
    int m_port = 0;
};
