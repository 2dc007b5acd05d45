#include "control/tcpconnectionhandler.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractSocket>
#include <cerrno>
#include <cstring>
#include <exception>

#include "app/config.h"
#include "control/connectionsocket.h"
#include "control/tcprequesthandler.h"

namespace {
// Bytes asked of the kernel at once. More that has already arrived is taken at once
// too, so a chunk is everything that was there, as with a read of all available bytes.
constexpr int kReadSize = 64 * 1024;
}  // namespace

tcpConnectionHandler::tcpConnectionHandler(tcprequesthandler* handler)
    : socket(new ConnectionSocket()), requestHandler(handler) {
    moveToThread(this);
    socket->moveToThread(this);
    start(QThread::InheritPriority);
    // The thread makes its event loop's wake-up descriptor as it starts. Wait for that,
    // so that the accepting side's count of spare descriptors, taken before the next
    // connection, already includes it; otherwise a burst of accepts starts threads that
    // all find the descriptors gone, and the process aborts. (A full event dispatcher:
    // commands wait for replies of their own in nested loops with timers and sockets.)
    if (isRunning()) running.acquire();
}

tcpConnectionHandler::~tcpConnectionHandler() {
    TAVORA_LOG("tcpConnectionHandler delete begin");
    stop();
    wait();
    // Taken once more after the thread is gone, so the thread checker sees its last use
    // of the callback ordered before this object goes (Qt's wait is invisible to it).
    QMutexLocker lock(&finishMutex);
    whenFinished = nullptr;
    TAVORA_LOG("tcpConnectionHandler delete over");
}

QString tcpConnectionHandler::peer() const {
    QMutexLocker lock(&peerMutex);
    return peerText;
}

void tcpConnectionHandler::stop() {
    stopping.store(true);
    quit();  // before the socket is attached the thread is in its event loop
    QMutexLocker lock(&liveMutex);
    // Wakes the thread from its wait for bytes; the peer sees the connection close.
    if (liveFd >= 0) ::shutdown(liveFd, SHUT_RDWR);
}

void tcpConnectionHandler::handleConnection(tSocketDescriptor socketDescriptor) {
    busy.store(true);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        qCritical("HttpConnectionHandler (%p): cannot initialize socket: %s",
                  static_cast<void*>(this), qPrintable(socket->errorString()));
        ::close(int(socketDescriptor));  // nobody else owns it now
        quit();
        return;
    }
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    try {
        requestHandler->connectionOpened(socket);
    } catch (...) {
        qCritical("HttpConnectionHandler (%p): connectionOpened threw", static_cast<void*>(this));
    }
    {
        QMutexLocker lock(&peerMutex);
        peerText = socket->peerAddress().toString();
    }
    TAVORA_LOG("tcpConnectionHandler start");
    serve();
    quit();
}

void tcpConnectionHandler::deliver(const QByteArray& chunk) {
    try {
        requestHandler->handleMessage(socket, chunk);
    } catch (...) {
        // Nothing may escape into the thread; the connection goes on.
        qCritical("HttpConnectionHandler (%p): request handler threw", static_cast<void*>(this));
    }
}

void tcpConnectionHandler::serve() {
    const int fd = int(socket->socketDescriptor());
    {
        QMutexLocker lock(&liveMutex);
        if (stopping.load()) return;
        liveFd = fd;
    }
    // The thread waits in recv() itself: one call per request instead of a wake-up of an
    // event loop, a readiness check and a read. Writes never wait (ConnectionSocket).
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    QByteArray chunk;
    while (!stopping.load() && !socket->writeFailed()) {
        // Bytes Qt took in itself (a command that waited on the socket) come first.
        if (socket->bytesAvailable() > 0) {
            deliver(socket->readAll());
            continue;
        }
        if (socket->hasPendingOutput()) {
            // Replies the peer has not taken yet: wait until it takes more or sends.
            pollfd p{fd, POLLIN | POLLOUT, 0};
            if (::poll(&p, 1, -1) < 0 && errno != EINTR) break;
            if ((p.revents & POLLOUT) && !socket->sendPending()) break;
            if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        }
        chunk.resize(kReadSize);
        ssize_t got = ::recv(fd, chunk.data(), size_t(chunk.size()), 0);
        if (got == 0) break;  // the peer closed, or stop() shut the socket down
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            break;  // reset or another error: the connection is over
        }
        if (got == chunk.size()) {
            int more = 0;
            if (::ioctl(fd, FIONREAD, &more) == 0 && more > 0) {
                chunk.resize(got + more);
                const ssize_t extra = ::recv(fd, chunk.data() + got, size_t(more), MSG_DONTWAIT);
                if (extra > 0) got += extra;
            }
        }
        chunk.resize(got);
        deliver(chunk);
    }
    QMutexLocker lock(&liveMutex);
    liveFd = -1;
}

void tcpConnectionHandler::run() {
    running.release();
    try {
        exec();  // until the socket is attached and served, or stop() comes first
    } catch (...) {
        qCritical("HttpConnectionHandler (%p): an uncatched exception occured in the thread",
                  static_cast<void*>(this));
    }
    TAVORA_LOG("tcpConnectionHandler run close begin");
    if (socket) {
        socket->close();
        delete socket;
        socket = nullptr;
    }
    busy.store(false);
    TAVORA_LOG("tcpConnectionHandler run close over");
    std::function<void()> callback;
    {
        QMutexLocker lock(&finishMutex);
        finished = true;
        callback = std::move(whenFinished);
    }
    if (callback) callback();
}

void tcpConnectionHandler::setWhenFinished(std::function<void()> callback) {
    {
        QMutexLocker lock(&finishMutex);
        if (!finished) {
            whenFinished = std::move(callback);
            return;
        }
    }
    callback();
}
