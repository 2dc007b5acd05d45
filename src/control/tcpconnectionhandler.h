#pragma once
// One accepted connection with a thread of its own. The handler object and its socket
// live in that thread, so reads, the request handler's work and every reply happen
// there. The thread ends when the peer disconnects; the pool frees the object later.
#include <QByteArray>
#include <QMutex>
#include <QSemaphore>
#include <QString>
#include <QThread>
#include <atomic>

#include "control/tsocketdescriptor.h"

class QTcpSocket;
class tcprequesthandler;

class tcpConnectionHandler : public QThread {
    Q_OBJECT
public:
    explicit tcpConnectionHandler(tcprequesthandler* requestHandler);
    ~tcpConnectionHandler() override;

    bool isBusy() const { return busy.load(); }
    void setBusy() { busy.store(true); }
    // Written once on this handler's thread when the socket is attached.
    QString peer() const;

public slots:
    void handleConnection(tSocketDescriptor socketDescriptor);
    void read();

protected:
    void run() override;

private:
    mutable QMutex peerMutex;  // guards peerText (read by the pool on the main thread)
    QString peerText;
    QTcpSocket* socket;                 // owned, handler thread only
    QMutex mutex;                       // makes read() and the teardown in run() exclusive
    tcprequesthandler* requestHandler;  // not owned
    std::atomic<bool> busy{false};
    QSemaphore running;  // released once the thread's event loop exists
    QByteArray buffer;   // unused for reception; kept for handlers that need scratch space
};
