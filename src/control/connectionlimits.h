#pragma once
// Bounds on the connections a server keeps open, per sender address and in total, so
// that one host cannot use up the process's descriptors and threads; and the recovery
// of a listening server after the system ran out of descriptors.
#include <QHash>
#include <QMutex>
#include <QString>
#include <QTcpServer>

class ConnectionLimiter {
public:
    ConnectionLimiter(int perAddress, int total) : maxPerAddress(perAddress), maxTotal(total) {}

    void setLimits(int perAddress, int total);
    // Counts a new connection from `address`; false, counting nothing, when it would
    // pass a limit. Any thread.
    bool tryAcquire(const QString& address);
    void release(const QString& address);
    int open() const;
    // Logs a refusal, at most one line per second for a server (the rest are counted).
    void logRefusal(const char* server, int port, const QString& address);

private:
    mutable QMutex mutex;
    QHash<QString, int> perAddressCount;
    int total = 0;
    int maxPerAddress;
    int maxTotal;
    qint64 lastLogMs = -1000000;
    int unlogged = 0;
};

namespace netlimits {
// The peer's address text of an accepted descriptor, as QHostAddress::toString gives it.
QString peerOfDescriptor(qintptr descriptor);
// A QTcpServer stops accepting after an accept error (descriptors used up, a connection
// aborted before it was taken); this logs it and accepts again after `pauseMs`.
void resumeAfterAcceptErrors(QTcpServer* server, const char* name, int pauseMs = 250);
// Whether the process could still open `count` more descriptors.
bool descriptorsToSpare(qintptr probe, int count);
}  // namespace netlimits

// A plain QTcpServer whose connections are bounded as above (excess descriptors are
// closed at once) and, when `discardInput` is set, whose sockets read what the peer
// sends into a small buffer and drop it: these services never read from their peers.
class LimitedTcpServer : public QTcpServer {
    Q_OBJECT
public:
    LimitedTcpServer(const char* name, int perAddress, int total, bool discardInput,
                     QObject* parent = nullptr);
    int openConnections() const { return limiter.open(); }

    // Descriptors left to the rest of the process: below that, connections are refused.
    static constexpr int kReservedDescriptors = 24;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    const char* name;
    ConnectionLimiter limiter;
    bool discardInput;
};

namespace netlimits {
// Bytes a discarding socket buffers at most before the kernel holds the rest.
constexpr qint64 kDiscardBuffer = 16 * 1024;
// Makes `socket` drop whatever its peer sends, buffering at most kDiscardBuffer.
void discardInput(QTcpSocket* socket);
}  // namespace netlimits
