#include "browsershare/sharelistener.h"

#include <QSslSocket>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include "app/config.h"
#include "browsershare/sharerequest.h"
#include "browsershare/shareservice.h"
#include "browsershare/sharesession.h"
#include "browsershare/sharetarget.h"
#include "moderation/moderatorapi.h"
#include "moderation/moderatorrequest.h"

namespace {
QString addressText(const QHostAddress& a) {
    const QString text = a.toString();
    return text.mid(text.lastIndexOf(QLatin1Char(':')) + 1);
}
}  // namespace

ShareListener::ShareListener(IShareTarget* target, PasswordAttempts* attempts,
                             QSslConfiguration tls, QObject* parent)
    : QTcpServer(parent), target_(target), attempts_(attempts), tls_(std::move(tls)) {
    // The sockets come in already encrypted, so the WebSocket server itself is plain.
    ws_ =
        new QWebSocketServer(QStringLiteral("TavoraServer"), QWebSocketServer::NonSecureMode, this);
    ws_->setHandshakeTimeout(ShareService::kHandshakeTimeoutMs);
    connect(ws_, &QWebSocketServer::newConnection, this, &ShareListener::onWebSocket);
    moderator_ = new moderation::ModeratorApi(attempts, this);
}

void ShareListener::setIdentity(const share::Identity& identity) {
    identity_ = identity;
    tls_.setLocalCertificate(identity.certificate);
    tls_.setPrivateKey(identity.key);
    tls_.setPeerVerifyMode(QSslSocket::VerifyNone);  // browsers bring no certificate
    tls_.setProtocol(QSsl::TlsV1_2OrLater);
}

void ShareListener::incomingConnection(qintptr descriptor) {
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    const QString ip = addressText(socket->peerAddress());
    if (connectionCount_ >= ShareService::kMaxConnections ||
        connections_.value(ip) >= ShareService::kMaxConnectionsPerAddress) {
        TAVORA_LOG("share port: connection from %s refused, too many", qPrintable(ip));
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++connectionCount_;
    ++connections_[ip];
    socket->setProperty("tavoraIp", ip);
    // Room for the largest request: a head, or a moderator's head and small body.
    socket->setReadBufferSize(moderation::kMaxHead + moderation::kMaxBody);
    connect(socket, &QObject::destroyed, this, [this, ip] { release(ip); });
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QSslSocket::errorOccurred, socket, [socket](QAbstractSocket::SocketError) {
        if (socket->state() != QAbstractSocket::ConnectedState) socket->deleteLater();
    });
    connect(socket, &QSslSocket::sslErrors, socket, [socket](const QList<QSslError>&) {
        socket->abort();
        socket->deleteLater();
    });
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { onHeadData(socket); });
    // TLS and the request head must come in time; a WebSocket's own handshake timer
    // then takes over, and its session after that.
    auto* deadline = new QTimer(socket);
    deadline->setObjectName(QStringLiteral("headDeadline"));
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    deadline->start(ShareService::kHandshakeTimeoutMs);
    socket->setSslConfiguration(tls_);
    socket->startServerEncryption();
}

void ShareListener::release(const QString& ip) {
    --connectionCount_;
    if (--connections_[ip] <= 0) connections_.remove(ip);
}

void ShareListener::onModeratorData(QSslSocket* socket) {
    const QByteArray data = socket->peek(moderation::kMaxHead + moderation::kMaxBody);
    const moderation::Request request = moderation::parseRequest(data);
    switch (request.state) {
        case moderation::Request::Incomplete:
            return;
        case moderation::Request::Bad:
            TAVORA_LOG("share port: bad moderator request from %s",
                       qPrintable(socket->property("tavoraIp").toString()));
            socket->abort();
            socket->deleteLater();
            return;
        case moderation::Request::Complete:
            break;
    }
    if (request.upgrade && request.path == "/api/live") {
        toWebSocket(socket);
        return;
    }
    socket->read(request.length);
    QObject::disconnect(socket, &QSslSocket::readyRead, this, nullptr);
    socket->write(
        moderator_->handle(request, socket->property("tavoraIp").toString(), int(serverPort())));
    socket->disconnectFromHost();
}

void ShareListener::toWebSocket(QSslSocket* socket) {
    QObject::disconnect(socket, &QSslSocket::readyRead, this, nullptr);
    delete socket->findChild<QTimer*>(QStringLiteral("headDeadline"));
    socket->setReadBufferSize(0);
    // The WebSocket takes the socket over, and its life.
    QObject::disconnect(socket, nullptr, socket, nullptr);
    ws_->handleConnection(socket);
}

void ShareListener::onHeadData(QSslSocket* socket) {
    if (moderation::ownsPath(moderation::peekPath(socket->peek(share::kMaxRequestHead)))) {
        onModeratorData(socket);
        return;
    }
    const share::RequestHead head = share::parseRequestHead(socket->peek(share::kMaxRequestHead));
    switch (head.state) {
        case share::RequestHead::Incomplete:
            return;
        case share::RequestHead::Bad:
            TAVORA_LOG("share port: bad request from %s",
                       qPrintable(socket->property("tavoraIp").toString()));
            socket->abort();
            socket->deleteLater();
            return;
        case share::RequestHead::Page:
            socket->read(share::kMaxRequestHead);  // the head only: a GET has no body
            QObject::disconnect(socket, &QSslSocket::readyRead, this, nullptr);
            socket->write(share::pageResponse(head.path));
            socket->disconnectFromHost();
            return;
        case share::RequestHead::WebSocket:
            toWebSocket(socket);
            return;
    }
}

void ShareListener::onWebSocket() {
    while (QWebSocket* ws = ws_->nextPendingConnection()) {
        ws->setMaxAllowedIncomingMessageSize(ShareService::kMaxMessageBytes);
        ws->setMaxAllowedIncomingFrameSize(ShareService::kMaxMessageBytes);
        ws->setReadBufferSize(ShareService::kMaxMessageBytes);
        const QString ip = addressText(ws->peerAddress());
        if (ws->requestUrl().path() == QLatin1String("/api/live")) {
            moderator_->addLive(ws, ip, int(serverPort()));
            continue;
        }
        // Only the page this port serves may share: another site open in the
        // visitor's browser must not reach the receiver through it.
        const QString host = QString::fromLatin1(ws->request().rawHeader("Host"));
        const QString origin = ws->origin();
        int perAddress = 0;
        for (ShareSession* s : std::as_const(sessions_))
            if (s->ip() == ip) ++perAddress;
        const QUrl from(origin);
        if (from.scheme() != QLatin1String("https") || from.port(443) != serverPort() ||
            (!host.isEmpty() && host != from.authority())) {
            TAVORA_LOG("share port: WebSocket from %s refused, origin \"%s\"", qPrintable(ip),
                       qPrintable(origin.left(100)));
            ws->abort();
            ws->deleteLater();
            continue;
        }
        if (sessions_.size() >= ShareService::kMaxShares ||
            perAddress >= ShareService::kMaxSharesPerAddress) {
            TAVORA_LOG("share port: share from %s refused, too many", qPrintable(ip));
            ws->sendTextMessage(share::busyText());
            ws->close();
            connect(ws, &QWebSocket::disconnected, ws, &QObject::deleteLater);
            continue;
        }
        const QString key = QStringLiteral("%1 browser %2").arg(ip).arg(nextShare_++);
        auto* session = new ShareSession(ws, ip, key, target_, attempts_, this);
        sessions_.insert(key, session);
        connect(session, &ShareSession::finished, this, [this](ShareSession* s) {
            sessions_.remove(s->key());
            s->deleteLater();
        });
    }
}

void ShareListener::stop(const QString& key) {
    if (ShareSession* s = sessions_.value(key)) s->stopByReceiver();
}

void ShareListener::disconnect(const QString& key) {
    ShareSession* s = sessions_.value(key);
    // The window may have been asked to show the share again meanwhile.
    if (s && !target_->showing(key)) s->drop();
}

// Compiled here, not in a separate generated unit: the objects of this library then
// carry their meta-object code under every generator (a program built alone links).
#include "moc_sharelistener.cpp"
