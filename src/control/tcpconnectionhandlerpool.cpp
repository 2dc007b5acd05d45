#include "control/tcpconnectionhandlerpool.h"

#include <spdlog/spdlog.h>

#include <QCoreApplication>
#include <QPointer>
#include <utility>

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
    // Removed ones whose queued clean-up goes with this object. One still running may be
    // waiting for this very thread, so it is not waited for: the application frees it
    // when it ends.
    for (tcpConnectionHandler* handler : std::as_const(retiring)) {
        if (handler->isFinished()) {
            delete handler;
            continue;
        }
        connect(
            handler, &QThread::finished, QCoreApplication::instance(),
            [handler] { delete handler; }, Qt::QueuedConnection);
    }
    retiring.clear();
    qDebug("HttpConnectionHandlerPool (%p): destroyed", static_cast<void*>(this));
}

tcpConnectionHandler* tcpconnectionhandlerpool::newConnectionHandler() {
    QMutexLocker lock(&mutex);
    auto* handler = new tcpConnectionHandler(requestHandler);
    handler->setBusy();
    pool.append(handler);
    // Freed as soon as its connection is over, so that senders reconnecting faster than
    // the clean-up tick do not pile up finished handlers.
    // The guard: the clean-up may free it before this queued call arrives.
    QPointer<tcpConnectionHandler> guard(handler);
    connect(
        handler, &QThread::finished, this,
        [this, guard] {
            if (guard) freeFinished(guard.data());
        },
        Qt::QueuedConnection);
    return handler;
}

void tcpconnectionhandlerpool::freeFinished(tcpConnectionHandler* handler) {
    QMutexLocker lock(&mutex);
    // Gone already when the clean-up or removeHandlerForPeer took it first.
    if (!pool.removeOne(handler)) return;
    TAVORA_LOG("delete handler:%x begin:%d", unsigned(quintptr(handler)),
               handler->isBusy() ? 1 : 0);
    delete handler;
    TAVORA_LOG("delete handler over");
}

void tcpconnectionhandlerpool::removeHandlerForPeer(const QString& peerText) {
    tcpConnectionHandler* victim = nullptr;
    {
        QMutexLocker lock(&mutex);
        // The live connection of that address, not a finished one of an earlier
        // connection that is still waiting to be freed.
        qsizetype found = -1;
        for (qsizetype i = 0; i < pool.size(); ++i) {
            const tcpConnectionHandler* handler = pool.at(i);
            if (handler->peer() != peerText) continue;
            if (handler->isBusy() && !handler->isFinished()) {
                found = i;
                break;
            }
            if (found < 0) found = i;
        }
        if (found >= 0) {
            victim = pool.takeAt(found);
            retiring.append(victim);
        }
    }
    if (!victim) return;
    spdlog::info("delete handler {}", peerText.toStdString());
    // Called on the thread that accepts. The connection thread may itself be waiting
    // for the GUI thread (a blocking hand-over to a window), so waiting for it here
    // would stall accepting: ask it to stop and free it once it has finished.
    // Called at most twice (finished, and at once when it had finished already): the
    // call that takes it off the retiring list frees it.
    auto free = [this, victim] {
        {
            QMutexLocker lock(&mutex);
            if (!retiring.removeOne(victim)) return;
        }
        delete victim;
    };
    connect(victim, &QThread::finished, this, free, Qt::QueuedConnection);
    victim->stop();
    if (victim->isFinished()) QMetaObject::invokeMethod(this, free, Qt::QueuedConnection);
}

int tcpconnectionhandlerpool::handlerCount() const {
    QMutexLocker lock(&mutex);
    return int(pool.size());
}

int tcpconnectionhandlerpool::retiringCount() const {
    QMutexLocker lock(&mutex);
    return int(retiring.size());
}

int tcpconnectionhandlerpool::busyCount() const {
    QMutexLocker lock(&mutex);
    int busy = 0;
    for (const tcpConnectionHandler* handler : pool)
        busy += handler->isBusy() ? 1 : 0;
    return busy;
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
