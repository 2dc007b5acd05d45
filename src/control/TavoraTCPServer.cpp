#include "control/TavoraTCPServer.h"

#include <QHostAddress>

#include "app/config.h"
#include "control/tcpconnectionhandler.h"
#include "control/tcpconnectionhandlerpool.h"
#include "control/tcprequesthandler.h"

TavoraTCPServer::TavoraTCPServer(tcprequesthandler* handler, QObject* parent)
    : QTcpServer(parent), requestHandler(handler) {
    qRegisterMetaType<tSocketDescriptor>("tSocketDescriptor");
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
    tcpConnectionHandler* handler = pool->newConnectionHandler();
    // The handler lives in its own thread, so this emission is queued to it.
    connect(this, &TavoraTCPServer::handleConnection, handler,
            &tcpConnectionHandler::handleConnection);
    emit handleConnection(socketDescriptor);
    disconnect(this, &TavoraTCPServer::handleConnection, handler,
               &tcpConnectionHandler::handleConnection);
}
