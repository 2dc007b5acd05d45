#pragma once
// Accepts on the share port (share thread): TLS handshake, then the request head;
// a WebSocket upgrade goes to the WebSocket server, a page request is answered and
// closed; the moderator's paths go to its interface. Holds the connection caps and the
// sessions.
#include <QHash>
#include <QSslConfiguration>
#include <QTcpServer>

#include "browsershare/connectionslots.h"
#include "browsershare/logtally.h"
#include "browsershare/sharecertificate.h"
#include "browsershare/shareservice.h"

class IShareTarget;
class PasswordAttempts;
class QSslSocket;
class QTimer;
class QWebSocketServer;
class ShareSession;
namespace moderation {
class ModeratorApi;
}

class ShareListener : public QTcpServer {
    Q_OBJECT
public:
    ShareListener(IShareTarget* target, PasswordAttempts* attempts, QSslConfiguration tls,
                  QObject* parent = nullptr);
    ~ShareListener() override;
    void setIdentity(const share::Identity& identity);
    const share::Identity& identity() const { return identity_; }

    void stop(const QString& key);
    void disconnect(const QString& key);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void onHeadData(QSslSocket* socket);
    void onModeratorData(QSslSocket* socket);
    void toWebSocket(QSslSocket* socket);
    void onWebSocket();
    void release(quint64 id);

    IShareTarget* target_;
    PasswordAttempts* attempts_;
    QSslConfiguration tls_;
    share::Identity identity_;
    QWebSocketServer* ws_;
    moderation::ModeratorApi* moderator_;  // child
    ConnectionSlots slots_{{ShareService::kMaxHandshakesPerAddress,
                            ShareService::kMaxHandshakesPerGroup, ShareService::kMaxHandshakes,
                            ShareService::kMaxConnectionsPerAddress,
                            ShareService::kMaxConnections}};
    QHash<quint64, QSslSocket*> handshaking_;  // connections still in TLS, by id
    quint64 nextConnection_ = 1;
    bool drainQueued_ = false;
    static constexpr int kTrimDelayMs = 1000;
    QTimer* trim_;  // child
    LogTally droppedHandshakes_;
    LogTally refused_;
    QHash<QString, ShareSession*> sessions_;  // by key
};
