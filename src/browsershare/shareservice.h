#pragma once
// The share port: TLS on one TCP port serving both the share page and its
// WebSocket, on a thread of its own. Accepting, the TLS handshake, the request head
// and every share session run there; the rest of the receiver calls in only through
// stop()/disconnect(), which are posted to that thread.
#include <QHash>
#include <QObject>
#include <QString>

#include "browsershare/sharecertificate.h"

class IShareTarget;
class PasswordAttempts;
class QThread;
class ShareListener;

class ShareService : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxConnections = 24;  // TLS connections, all addresses
    static constexpr int kMaxConnectionsPerAddress = 6;
    static constexpr int kMaxShares = 9;  // the largest grid worth showing
    static constexpr int kMaxSharesPerAddress = 3;
    static constexpr int kHandshakeTimeoutMs = 10000;  // the request head, after TLS
    // Unfinished TLS handshakes are counted apart from open connections.
    static constexpr int kTlsHandshakeTimeoutMs = 4000;
    static constexpr int kMaxHandshakesPerAddress = 8;
    static constexpr int kMaxHandshakesPerGroup = 16;  // an IPv6 /64
    static constexpr int kMaxHandshakes = 128;
    static constexpr int kListenBacklog = 1024;
    static constexpr int kAcceptsPerTurn = 16;
    static constexpr int kMaxMessageBytes = 4 * 1024 * 1024;

    ShareService(IShareTarget* target, PasswordAttempts* attempts, QObject* parent = nullptr);
    ~ShareService() override;

    static constexpr int kIdentityCheckMs = 10 * 60 * 1000;

    // Listens on all addresses with the certificate of share::loadOrCreateIdentity(),
    // which is looked at again every kIdentityCheckMs (renewal, changed addresses);
    // false (logged) when the port or certificate fails.
    bool start(int port);
    // What the main window and the guide show; any thread. Empty until started.
    static QString fingerprint();
    static int port();
    // "https://<first address of the PC>:<port>/", empty until started.
    static QString address();
    // The receiver ends the share of `key` and tells its page; any thread.
    void stop(const QString& key);
    // Drops the share of `key` when its window no longer shows it; any thread.
    void disconnect(const QString& key);

private:
    QThread* thread_ = nullptr;
    ShareListener* listener_ = nullptr;  // lives on thread_
};
