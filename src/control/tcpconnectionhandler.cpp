#include "control/tcpconnectionhandler.h"

#include <unistd.h>
#include <QAbstractSocket>
#include <QTcpSocket>
#include <exception>

#include "app/config.h"
#include "control/tcprequesthandler.h"

tcpConnectionHandler::tcpConnectionHandler(tcprequesthandler* handler)
    : socket(new QTcpSocket()), requestHandler(handler) {
    moveToThread(this);
    socket->moveToThread(this);
    connect(socket, &QTcpSocket::readyRead, this, &tcpConnectionHandler::read);
    // Direct: runs in this thread, whose event loop then ends and tears the socket down.
    connect(socket, &QTcpSocket::disconnected, this, &QThread::quit, Qt::DirectConnection);
    start(QThread::InheritPriority);
    // The thread makes its event loop's wake-up descriptor as it starts. Wait for that,
    // so that the accepting side's count of spare descriptors, taken before the next
    // connection, already includes it; otherwise a burst of accepts starts threads that
    // all find the descriptors gone, and the process aborts.
    if (isRunning()) running.acquire();
}

tcpConnectionHandler::~tcpConnectionHandler() {
    TAVORA_LOG("tcpConnectionHandler delete begin");
    quit();
    wait();
    TAVORA_LOG("tcpConnectionHandler delete over");
}

QString tcpConnectionHandler::peer() const {
    QMutexLocker lock(&peerMutex);
    return peerText;
}

void tcpConnectionHandler::handleConnection(tSocketDescriptor socketDescriptor) {
    busy.store(true);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        qCritical("HttpConnectionHandler (%p): cannot initialize socket: %s",
                  static_cast<void*>(this), qPrintable(socket->errorString()));
        ::close(int(socketDescriptor));  // nobody else owns it now
        return;
    }
    // Options set before the descriptor existed do not reach the kernel; set them again.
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
    // A peer that closed before we attached never emits disconnected().
    if (socket->state() != QAbstractSocket::ConnectedState) quit();
}

void tcpConnectionHandler::read() {
    QMutexLocker lock(&mutex);
    while (socket && socket->bytesAvailable() > 0) {
        QByteArray chunk = socket->readAll();
        try {
            requestHandler->handleMessage(socket, chunk);
        } catch (...) {
            // Nothing may escape into the event loop; the connection goes on.
            qCritical("HttpConnectionHandler (%p): request handler threw",
                      static_cast<void*>(this));
        }
    }
}

void tcpConnectionHandler::run() {
    running.release();
    try {
        exec();
    } catch (...) {
        qCritical("HttpConnectionHandler (%p): an uncatched exception occured in the thread",
                  static_cast<void*>(this));
    }
    TAVORA_LOG("tcpConnectionHandler run close begin");
    QMutexLocker lock(&mutex);
    if (socket) {
        QObject::disconnect(socket, &QTcpSocket::readyRead, this, &tcpConnectionHandler::read);
        socket->close();
        delete socket;
        socket = nullptr;
    }
    busy.store(false);
    lock.unlock();
    TAVORA_LOG("tcpConnectionHandler run close over");
}
