#include "control/tcpconnectionhandlerpool.h"

#include <spdlog/spdlog.h>

#include "app/config.h"
#include "control/tcpconnectionhandler.h"

tcpconnectionhandlerpool::tcpconnectionhandlerpool(tcprequesthandler* handler)
    : requestHandler(handler) {
    cleanupTimer.setInterval(1000);
    connect(&cleanupTimer, &QTimer::timeout, this, [this] { cleanup(); });
    cleanupTimer.start();
}

tcpconnectionhandlerpool::~tcpconnectionhandlerpool() {
    QMutexLocker lock(&mutex);
    qDeleteAll(pool);
    pool.clear();
    qDebug("HttpConnectionHandlerPool (%p): destroyed", static_cast<void*>(this));
}

tcpConnectionHandler* tcpconnectionhandlerpool::newConnectionHandler() {
    QMutexLocker lock(&mutex);
    auto* handler = new tcpConnectionHandler(requestHandler);
    handler->setBusy();
    pool.append(handler);
    return handler;
}

void tcpconnectionhandlerpool::removeHandlerForPeer(const QString& peerText) {
    tcpConnectionHandler* victim = nullptr;
    {
        QMutexLocker lock(&mutex);
        for (int i = 0; i < pool.size(); ++i) {
            if (pool.at(i)->peer() == peerText) {
                victim = pool.takeAt(i);
                break;
            }
        }
    }
    if (!victim) return;
    spdlog::info("delete handler {}", peerText.toStdString());
    delete victim;
}

int tcpconnectionhandlerpool::handlerCount() const {
    QMutexLocker lock(&mutex);
    return int(pool.size());
}

QStringList tcpconnectionhandlerpool::handlerPeers() const {
    QMutexLocker lock(&mutex);
    QStringList peers;
    for (const tcpConnectionHandler* handler : pool)
        peers.append(handler->peer());
    return peers;
}

void tcpconnectionhandlerpool::cleanup(bool force) {
    QMutexLocker lock(&mutex);
    for (int i = 0; i < pool.size(); ++i) {
        tcpConnectionHandler* handler = pool.at(i);
        if (force || !handler->isBusy()) {
            TAVORA_LOG("delete handler:%x begin:%d", unsigned(quintptr(handler)),
                       handler->isBusy() ? 1 : 0);
            pool.removeAt(i);
            delete handler;
            TAVORA_LOG("delete handler over");
            break;
        }
    }
}
