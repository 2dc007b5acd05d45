#include "control/tcpconnectionhandlerpool.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <memory>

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
    // Called on the GUI thread. The connection thread may itself be waiting for the
    // GUI thread (a blocking hand-over to a window), so waiting for it here could
    // freeze both: ask it to stop and free it once it has finished.
    auto once = std::make_shared<std::atomic_bool>(false);
    auto free = [victim, once] {
        if (!once->exchange(true)) delete victim;
    };
    connect(victim, &QThread::finished, this, free, Qt::QueuedConnection);
    victim->quit();
    if (victim->isFinished()) QMetaObject::invokeMethod(this, free, Qt::QueuedConnection);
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
