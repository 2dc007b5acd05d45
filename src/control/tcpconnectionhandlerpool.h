#pragma once
// Every connection handler of one server. Idle handlers are never reused: each
// connection gets a new one. A handler is freed when its thread finishes; a timer
// also frees at most one idle handler per second.
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class tcpConnectionHandler;
class tcprequesthandler;

class tcpconnectionhandlerpool : public QObject {
    Q_OBJECT
public:
    explicit tcpconnectionhandlerpool(tcprequesthandler* requestHandler);
    ~tcpconnectionhandlerpool() override;

    // A new handler, already busy and in the list.
    tcpConnectionHandler* newConnectionHandler();
    // Deletes the live handler attached to `peerText` (else a finished one), if any.
    void removeHandlerForPeer(const QString& peerText);
    int handlerCount() const;
    // Handlers removed for their peer whose threads have not been freed yet.
    int retiringCount() const;
    // Handlers whose connection is still attached or being attached.
    int busyCount() const;
    // Peer address texts of the handlers, oldest first ("" before a socket is attached).
    QStringList handlerPeers() const;

public slots:
    void cleanup(bool force = false);

private:
    void freeFinished(tcpConnectionHandler* handler);

    QList<tcpConnectionHandler*> pool;      // owned
    QList<tcpConnectionHandler*> retiring;  // owned: removed, freed once their thread ends
    QTimer cleanupTimer;
    mutable QMutex mutex;               // guards pool and retiring
    tcprequesthandler* requestHandler;  // not owned
};
