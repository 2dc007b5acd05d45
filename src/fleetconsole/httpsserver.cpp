/*
 * Accepts TLS connections, collects one request from each, passes it to the handler and closes
 * after the reply. Everything runs through signals on the server's thread, so a slow handler holds
 * up the other connections. A socket owns its timer, and its destruction is what gives its place
 * in open_ and perAddress_ back.
 */
#include "fleetconsole/httpsserver.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <memory>

#include "app/peerid.h"
#include "browsershare/tlspolicy.h"

namespace console {
HttpsServer::HttpsServer(QSslCertificate cert, QSslKey key, Handler handler, QObject* parent)
    : QTcpServer(parent),
      cert_(std::move(cert)),
      key_(std::move(key)),
      handler_(std::move(handler)) {}

void HttpsServer::incomingConnection(qintptr descriptor) {
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        socket->deleteLater();
        return;
    }
    const QString peer = PeerId(socket->peerAddress()).text();
    // Refused sockets are dropped before they are counted and before the destroyed hook exists, so
    // the counters stay balanced.
    if (open_ >= kMaxConnections || perAddress_.value(peer) >= kMaxPerAddress) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++open_;
    ++perAddress_[peer];
    // Every accepted socket ends in destroyed, whichever way it closes. Removing an address at
    // zero keeps the hash to peers with open connections.
    connect(socket, &QObject::destroyed, this, [this, peer] {
        --open_;
        if (--perAddress_[peer] <= 0) perAddress_.remove(peer);
    });
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, socket, [socket] { socket->abort(); });
    // Started once and never extended by arriving data: handshake, request and reply share these
    // 10 seconds.
    timer->start(kTimeoutMs);
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    // An error may come without disconnected, so both lead to deleteLater, which may be called
    // twice.
    connect(socket, &QSslSocket::errorOccurred, socket, [socket] { socket->deleteLater(); });
    // A request can arrive in several pieces; the lambda keeps this buffer between reads and
    // parses it from the start each time.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer, peer] {
        QByteArray& data = *buffer;
        data += socket->readAll();
        moderation::Request r = moderation::parseRequest(data);
        if (r.state == moderation::Request::Incomplete &&
            data.size() > moderation::kMaxHead + moderation::kMaxBody)
            r.state = moderation::Request::Bad;
        if (r.state == moderation::Request::Incomplete) return;
        Reply reply = r.state == moderation::Request::Bad
                          ? Reply{400, "text/plain", "bad request\n", {}}
                          : handler_(r, peer);
        QByteArray head =
            "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' +
            moderation::statusText(reply.status) + "\r\nContent-Type: " + reply.type +
            "\r\nContent-Length: " + QByteArray::number(reply.body.size()) +
            "\r\nConnection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff"
            "\r\nContent-Security-Policy: default-src 'self'; img-src 'self' data: blob:"
            "\r\nX-Frame-Options: DENY\r\n";
        if (!reply.setCookie.isEmpty()) head += "Set-Cookie: " + reply.setCookie + "\r\n";
        socket->write(head + "\r\n" + reply.body);
        // The socket closes only after the pending reply is written. Dropping readyRead below
        // keeps late bytes from causing a second reply.
        socket->disconnectFromHost();
        disconnect(socket, &QSslSocket::readyRead, nullptr, nullptr);
    });
    QSslConfiguration tls = socket->sslConfiguration();
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setCiphers(share::aeadCiphers());
    socket->setSslConfiguration(tls);
    // Set after setSslConfiguration, which would replace them with the configuration's own empty
    // certificate and key, and before the handshake that needs them.
    socket->setLocalCertificate(cert_);
    socket->setPrivateKey(key_);
    // One byte above the largest request, so an oversized one can pass the limit and be answered
    // with 400.
    socket->setReadBufferSize(moderation::kMaxHead + moderation::kMaxBody + 1);
    socket->startServerEncryption();
}

}  // namespace console
