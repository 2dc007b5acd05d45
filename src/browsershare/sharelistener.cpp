#include "browsershare/sharelistener.h"

#include <QSslSocket>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include "app/config.h"
#include "app/peerid.h"
#include "browsershare/sharerequest.h"
#include "browsershare/shareservice.h"
#include "browsershare/sharesession.h"
#include "browsershare/sharetarget.h"
#include "moderation/moderatorapi.h"
#include "moderation/moderatorrequest.h"

namespace {
// The whole address: an IPv6 peer is neither an IPv4 host nor the PC by its last digits.
QString addressText(const QHostAddress& a) { return PeerId(a).text(); }
}  // namespace

ShareListener::ShareListener(IShareTarget* target, PasswordAttempts* attempts,
                             QSslConfiguration tls, QObject* parent)
    : QTcpServer(parent), target_(target), attempts_(attempts), tls_(std::move(tls)) {
    // Hosts that re-open connections as fast as they are dropped keep the kernel's
    // queue of new connections full; a long one keeps a real client's connection in
    // line instead of losing it.
    setListenBacklogSize(ShareService::kListenBacklog);
    // The server accepts until the kernel's queue is empty, and a host re-opening what
    // is dropped keeps it full: every accepted connection is a pending one until the
    // event loop's next turn, so that at most this many are accepted per turn and the
    // connections already in (a real client's handshake) are served in between.
    setMaxPendingConnections(ShareService::kAcceptsPerTurn);
    // The sockets come in already encrypted, so the WebSocket server itself is plain.
    ws_ =
        new QWebSocketServer(QStringLiteral("TavoraServer"), QWebSocketServer::NonSecureMode, this);
    ws_->setHandshakeTimeout(ShareService::kHandshakeTimeoutMs);
    connect(ws_, &QWebSocketServer::newConnection, this, &ShareListener::onWebSocket);
    moderator_ = new moderation::ModeratorApi(attempts, this);
    // An ended share's decoder and pictures are freed, but the C library keeps freed
    // memory of its many threads' heaps; handing it back to the system, at most once a
    // second and on this thread, keeps the receiver's memory flat over a lesson.
    trim_ = new QTimer(this);
    trim_->setSingleShot(true);
    trim_->setInterval(kTrimDelayMs);
    connect(trim_, &QTimer::timeout, this, [] {
#ifdef __GLIBC__
        malloc_trim(0);
#endif
    });
}

ShareListener::~ShareListener() {
    // The pending list holds plain pointers that the server would delete on close.
    while (nextPendingConnection()) {
    }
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
    const quint64 id = nextConnection_++;
    for (quint64 old : slots_.beginHandshake(id, ip, PeerId(socket->peerAddress()).networkKey())) {
        if (QSslSocket* s = handshaking_.take(old)) s->abort();
        if (const qint64 n = droppedHandshakes_.add())
            TAVORA_LOG(
                "share port: %lld unfinished TLS handshakes dropped for newer ones so far "
                "(%d unfinished, %d open now)",
                (long long)n, slots_.handshakes(), slots_.open());
    }
    handshaking_.insert(id, socket);
    socket->setProperty("tavoraIp", ip);
    // Room for the largest request: a head, or a moderator's head and small body.
    socket->setReadBufferSize(moderation::kMaxHead + moderation::kMaxBody);
    // The slot is given back as soon as the connection ends, whoever ends it; the
    // socket object may live on a little (a WebSocket's end comes later).
    connect(socket, &QSslSocket::disconnected, this, [this, id] { release(id); });
    connect(socket, &QObject::destroyed, this, [this, id] { release(id); });
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QSslSocket::errorOccurred, socket, [socket](QAbstractSocket::SocketError) {
        if (socket->state() != QAbstractSocket::ConnectedState) socket->deleteLater();
    });
    connect(socket, &QSslSocket::sslErrors, socket, [socket](const QList<QSslError>&) {
        socket->abort();
        socket->deleteLater();
    });
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { onHeadData(socket); });
    // A short deadline for TLS, then one for the request head; a WebSocket's own
    // handshake timer then takes over, and its session after that.
    auto* deadline = new QTimer(socket);
    deadline->setObjectName(QStringLiteral("headDeadline"));
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    deadline->start(ShareService::kTlsHandshakeTimeoutMs);
    connect(socket, &QSslSocket::encrypted, this, [this, socket, id, ip, deadline] {
        handshaking_.remove(id);
        if (!slots_.finishHandshake(id)) {
            if (const qint64 n = refused_.add())
                TAVORA_LOG("share port: connection from %s refused, too many (%lld so far)",
                           qPrintable(ip), (long long)n);
            socket->abort();
            return;
        }
        deadline->start(ShareService::kHandshakeTimeoutMs);
    });
    socket->setSslConfiguration(tls_);
    socket->startServerEncryption();
    addPendingConnection(socket);
    if (!drainQueued_) {
        drainQueued_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                drainQueued_ = false;
                // Already set up above; taking them lets the server accept again.
                while (nextPendingConnection()) {
                }
            },
            Qt::QueuedConnection);
    }
}

void ShareListener::release(quint64 id) {
    handshaking_.remove(id);
    slots_.release(id);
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
    // This handler must go first, or onHeadData would go on parsing WebSocket bytes as a request
    // head. The deadline must go too: it would abort a running share ten seconds after it was
    // accepted.
    QObject::disconnect(socket, &QSslSocket::readyRead, this, nullptr);
    delete socket->findChild<QTimer*>(QStringLiteral("headDeadline"));
    socket->setReadBufferSize(0);
    // The WebSocket takes the socket over; the socket object goes when the WebSocket
    // does (onWebSocket), or with the WebSocket server's refusal.
    QObject::disconnect(socket, nullptr, socket, nullptr);
    // The destroyed hook has the listener as its receiver, so it survives the disconnect above and
    // the connection keeps its place in the caps.
    ws_->handleConnection(socket);
}

void ShareListener::onHeadData(QSslSocket* socket) {
    // Peeking leaves the bytes in place, so each readyRead parses from the start and whoever takes
    // the request can still read all of it.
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
            // Closes once the pending bytes are written, where abort() would discard the answer.
            // The head deadline is still running and bounds a client that does not take it.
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
        // The TLS socket under the WebSocket must not outlive it.
        for (QSslSocket* s : findChildren<QSslSocket*>(Qt::FindDirectChildrenOnly))
            if (s->peerPort() == ws->peerPort() && s->peerAddress() == ws->peerAddress())
                connect(ws, &QObject::destroyed, s, &QObject::deleteLater);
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
        // The lowest number free for this address: a visitor who shares again gets the
        // same window back instead of a new one.
        QString key;
        for (int n = 1; key.isEmpty() || sessions_.contains(key); ++n)
            key = QStringLiteral("%1 browser %2").arg(ip).arg(n);
        auto* session = new ShareSession(ws, ip, key, target_, attempts_, this);
        sessions_.insert(key, session);
        connect(session, &ShareSession::finished, this, [this](ShareSession* s) {
            sessions_.remove(s->key());
            s->deleteLater();
            if (!trim_->isActive()) trim_->start();
        });
    }
}

void ShareListener::stop(const QString& key) {
    if (ShareSession* s = sessions_.value(key)) s->stopByReceiver();
}

void ShareListener::disconnect(const QString& key) {
    ShareSession* s = sessions_.value(key);
    // The window may have been asked to show the share again meanwhile, or the key
    // may belong to a newer share of the same visitor that has not shown yet (its
    // window is asked in order on this thread, so it shows once it is sharing).
    if (s && s->sharing() && !target_->showing(key)) s->drop();
}

// Compiled here, not in a separate generated unit: the objects of this library then
// carry their meta-object code under every generator (a program built alone links).
#include "moc_sharelistener.cpp"
