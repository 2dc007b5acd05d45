#pragma once
// The socket of one control or mirror-data connection. Its connection thread waits in
// the kernel for the next bytes (the descriptor blocks for reads), so nothing written to
// it may ever block: writes go to the kernel at once without waiting, and what the
// kernel cannot take yet waits here, in order, until the connection thread sees the
// socket writable again. A peer that leaves too much of that unread loses its connection.
#include <QByteArray>
#include <QTcpSocket>

class ConnectionSocket : public QTcpSocket {
    Q_OBJECT
public:
    // Output kept for a peer that does not read its replies, at most.
    static constexpr qsizetype kMaxPendingBytes = 16 * 1024 * 1024;

    using QTcpSocket::QTcpSocket;

    bool hasPendingOutput() const { return !pending.isEmpty(); }
    // Hands as much waiting output to the kernel as it takes now; false once the
    // connection has failed.
    bool sendPending();
    // True once a write has failed or the peer left too much unread.
    bool writeFailed() const { return failed; }

    qint64 bytesToWrite() const override;
    bool waitForBytesWritten(int msecs = 30000) override;

protected:
    qint64 writeData(const char* data, qint64 size) override;

private:
    QByteArray pending;  // accepted but not yet taken by the kernel, oldest first
    bool failed = false;
};
