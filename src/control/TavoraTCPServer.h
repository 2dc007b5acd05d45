#pragma once
// A listening TCP server whose connections each get a thread of their own from the
// pool; the request handler sees every chunk that arrives. The server, its pool and its
// calls belong to the thread it lives in (in the receiver: the accept thread).
#include <QTcpServer>
#include <memory>

#include "control/connectionlimits.h"
#include "control/tsocketdescriptor.h"

class tcpconnectionhandlerpool;
class tcprequesthandler;

class TavoraTCPServer : public QTcpServer {
    Q_OBJECT
public:
    explicit TavoraTCPServer(tcprequesthandler* requestHandler, QObject* parent = nullptr);
    ~TavoraTCPServer() override;

    // Listens on all IPv4 addresses; a failure is logged and leaves the object idle.
    bool startServer(int port);
    int serverPort() const { return port; }
    // Frees the connection of a peer address text (the mirror side's disconnect).
    void removeHandlerForPeer(const QString& peerText);
    tcpconnectionhandlerpool* handlerPool() const { return pool; }
    // Connections kept at most from one address and in all; more are closed at once.
    void setConnectionLimits(int perAddress, int total) { limiter->setLimits(perAddress, total); }
    int openConnections() const { return limiter->open(); }

signals:
    void handleConnection(tSocketDescriptor socketDescriptor);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    tcprequesthandler* requestHandler;         // not owned
    tcpconnectionhandlerpool* pool = nullptr;  // owned, created by the first startServer
    int port = 0;
    // Shared with the connections' threads, which give their counts back as they end and
    // may outlive this server.
    std::shared_ptr<ConnectionLimiter> limiter = std::make_shared<ConnectionLimiter>(16, 200);
};
