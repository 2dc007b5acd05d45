#pragma once
// One accepted connection with a thread of its own. The handler object and its socket
// live in that thread, so reads, the request handler's work and every reply happen
// there. Once the socket is attached the thread waits in the kernel for the next
// bytes itself (no event loop per request); the thread ends when the peer
// disconnects or stop() is called, and the pool frees the object later.
#include <QByteArray>
#include <QMutex>
#include <QSemaphore>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>

#include "control/tsocketdescriptor.h"

class ConnectionSocket;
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
    // Ends the connection from any thread without waiting: the thread leaves its wait
    // at once (or after the chunk it is handling) and finishes.
    void stop();
    // Called on this handler's thread as it ends (at once when it has ended already).
    void setWhenFinished(std::function<void()> callback);

public slots:
    void handleConnection(tSocketDescriptor socketDescriptor);

protected:
    void run() override;

private:
    // Reads and hands over chunks until the peer goes or stop() is called.
    void serve();
    void deliver(const QByteArray& chunk);

    mutable QMutex peerMutex;  // guards peerText (read by the pool on the accepting thread)
    QString peerText;
    ConnectionSocket* socket;           // owned, handler thread only
    tcprequesthandler* requestHandler;  // not owned
    std::atomic<bool> busy{false};
    QSemaphore running;  // released once the thread runs
    std::atomic<bool> stopping{false};
    // The descriptor while it is being served, so that stop() can shut it down from
    // another thread without touching a descriptor number that was closed and reused.
    QMutex liveMutex;
    int liveFd = -1;
    QMutex finishMutex;  // guards the two below
    std::function<void()> whenFinished;
    bool finished = false;
};
