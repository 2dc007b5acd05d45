/*
 * Writes to a socket without ever blocking the caller. A write goes straight to the kernel if
 * nothing is queued, and whatever is not taken joins `pending`, which sendPending or
 * waitForBytesWritten later drains from the front. A failure sets `failed` for good, after which
 * writes are refused.
 */
#include "control/connectionsocket.h"

#include <poll.h>
#include <sys/socket.h>

#include <QElapsedTimer>
#include <cerrno>

namespace {
// Bytes the kernel took at once without waiting, -1 when the connection has failed.
qint64 sendNow(int fd, const char* data, qint64 size) {
    // MSG_DONTWAIT applies to this call only, so reads on the descriptor still block. MSG_NOSIGNAL
    // turns a closed peer into an error instead of a SIGPIPE.
    for (;;) {
        const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -1;
    }
}
}  // namespace

qint64 ConnectionSocket::writeData(const char* data, qint64 size) {
    if (failed) return -1;
    const int fd = int(socketDescriptor());
    if (fd < 0) return -1;
    qint64 sent = 0;
    // Behind output that is still waiting, new bytes wait too: the order stays.
    if (pending.isEmpty()) {
        sent = sendNow(fd, data, size);
        if (sent < 0) {
            failed = true;
            return -1;
        }
    }
    if (sent < size) {
        if (pending.size() + (size - sent) > kMaxPendingBytes) {
            qWarning(
                "ConnectionSocket: %s does not read its replies (%lld bytes waiting), "
                "closing the connection",
                qPrintable(peerAddress().toString()), (long long)pending.size());
            failed = true;
            pending.clear();
            ::shutdown(fd, SHUT_RDWR);
            return -1;
        }
        pending.append(data + sent, size - sent);
    }
    // Queued bytes count as written: if the kernel takes 600 of 1000, the other 400 are in
    // `pending` and 1000 is returned.
    return size;
}

bool ConnectionSocket::sendPending() {
    if (failed) return false;
    if (pending.isEmpty()) return true;
    const qint64 sent = sendNow(int(socketDescriptor()), pending.constData(), pending.size());
    if (sent < 0) {
        failed = true;
        pending.clear();
        return false;
    }
    pending.remove(0, sent);
    return true;
}

qint64 ConnectionSocket::bytesToWrite() const {
    return pending.size() + QTcpSocket::bytesToWrite();
}

bool ConnectionSocket::waitForBytesWritten(int msecs) {
    QElapsedTimer timer;
    timer.start();
    // Waits for the whole queue, not just some progress. The remaining time is recomputed each
    // round, so interrupted polls do not extend it; a negative `msecs` waits without limit.
    while (!pending.isEmpty() && !failed) {
        const qint64 left = msecs < 0 ? -1 : msecs - timer.elapsed();
        if (msecs >= 0 && left <= 0) return false;
        pollfd p{int(socketDescriptor()), POLLOUT, 0};
        const int r = ::poll(&p, 1, int(left));
        if (r < 0 && errno != EINTR) return false;
        if (r > 0 && !sendPending()) return false;
    }
    return !failed;
}
