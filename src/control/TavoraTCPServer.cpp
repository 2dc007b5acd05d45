#include "control/TavoraTCPServer.h"

#include <unistd.h>

#include <QHostAddress>

#include "app/config.h"
#include "control/tcpconnectionhandler.h"
#include "control/tcpconnectionhandlerpool.h"
#include "control/tcprequesthandler.h"

namespace {
// Descriptors that must stay free for a new connection's thread and the rest of the process.
constexpr int kSpareDescriptors = 8;
}  // namespace

TavoraTCPServer::TavoraTCPServer(tcprequesthandler* handler, QObject* parent)
    : QTcpServer(parent), requestHandler(handler) {
    qRegisterMetaType<tSocketDescriptor>("tSocketDescriptor");
    netlimits::resumeAfterAcceptErrors(this, "TavoraTCPServer");
}

TavoraTCPServer::~TavoraTCPServer() {
    close();
    delete pool;
}

bool TavoraTCPServer::startServer(int listenPort) {
    port = listenPort;
    if (!pool) pool = new tcpconnectionhandlerpool(requestHandler);
    requestHandler->setPort(listenPort);
    if (listen(QHostAddress::AnyIPv4, quint16(listenPort))) {
        TAVORA_LOG("HttpListener: Listening on port %i", listenPort);
        return true;
    }
    qCritical("HttpListener: Cannot bind on port %i: %s", listenPort, qPrintable(errorString()));
    return false;
}

void TavoraTCPServer::removeHandlerForPeer(const QString& peerText) {
    if (pool) pool->removeHandlerForPeer(peerText);
}

void TavoraTCPServer::incomingConnection(qintptr socketDescriptor) {
    TAVORA_LOG("incomingConnection %d", int(socketDescriptor));
    const QString address = netlimits::peerOfDescriptor(socketDescriptor);
    // A connection thread needs descriptors of its own (its event loop's wake-up), and
    // the process ends when it cannot get them: refuse the connection instead.
    if (!netlimits::descriptorsToSpare(socketDescriptor, kSpareDescriptors)) {
        limiter->logRefusal("TavoraTCPServer (descriptors running out)", port, address);
        ::close(int(socketDescriptor));
        return;
    }
    if (!limiter->tryAcquire(address)) {
        limiter->logRefusal("TavoraTCPServer", port, address);
        ::close(int(socketDescriptor));
        return;
    }
    tcpConnectionHandler* handler = pool->newConnectionHandler();
    // Counted until the connection's thread ends.
    handler->setWhenFinished([limiter = limiter, address] { limiter->release(address); });
    // The handler lives in its own thread, so this emission is queued to it.
    connect(this, &TavoraTCPServer::handleConnection, handler,
            &tcpConnectionHandler::handleConnection);
    emit handleConnection(socketDescriptor);
    disconnect(this, &TavoraTCPServer::handleConnection, handler,
               &tcpConnectionHandler::handleConnection);
}
