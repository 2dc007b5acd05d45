#pragma once
// The console's HTTPS port: each connection reads one bounded request (the moderator
// page's parser), gets one answer and is closed. Bounded in connections, bytes and time.
#include <QByteArray>
#include <QHash>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <functional>

#include "moderation/moderatorrequest.h"

namespace console {

struct Reply {
    int status = 200;
    QByteArray type = "application/json";
    QByteArray body;
    QByteArray setCookie;
};

class HttpsServer : public QTcpServer {
    Q_OBJECT
public:
    static constexpr int kMaxConnections = 256;
    // One host cannot take the port from the others.
    static constexpr int kMaxPerAddress = 16;
    static constexpr int kTimeoutMs = 10000;
    using Handler = std::function<Reply(const moderation::Request&, const QString& peer)>;
    HttpsServer(QSslCertificate cert, QSslKey key, Handler handler, QObject* parent = nullptr);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QSslCertificate cert_;
    QSslKey key_;
    Handler handler_;
    int open_ = 0;
    QHash<QString, int> perAddress_;  // open connections by peer (whole address)
};

}  // namespace console
