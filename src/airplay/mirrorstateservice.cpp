#include "airplay/mirrorstateservice.h"

#include <spdlog/spdlog.h>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include "app/config.h"
#include "app/peerid.h"
#include "control/connectionlimits.h"

namespace {
// One connection per sender is all the service needs; a few more are let in so that a
// reconnecting sender is never refused while its older connection is being closed.
constexpr int kPerAddress = 4;
constexpr int kTotal = 64;
}  // namespace

MirrorStateService::MirrorStateService()
    : server(new LimitedTcpServer("MirrorStateService", kPerAddress, kTotal, true, this)) {
    moveToThread(this);
}

MirrorStateService::~MirrorStateService() {
    quit();
    wait();
    delete server;
}

void MirrorStateService::start(int listenPort) {
    port = listenPort;
    QThread::start(QThread::InheritPriority);
}

void MirrorStateService::sendStateMessage(const QString& ip, const QString& msg) {
    emit SignalStateMessag(ip, msg);
}

QString MirrorStateService::senderAddress(const QString& peerText) {
    return PeerId::fromText(peerText).text();
}

void MirrorStateService::run() {
    TAVORA_LOG("MirrorStateService run ....\n");
    const bool ok = server->listen(QHostAddress::AnyIPv4, quint16(port));
    connect(server, &QTcpServer::newConnection, this, &MirrorStateService::newConnect);
    connect(this, &MirrorStateService::SignalStateMessag, this, &MirrorStateService::SendMsg);
    emit listening(ok);
    try {
        exec();
    } catch (...) {
        qCritical("(%p): an uncatched exception occured in the thread", static_cast<void*>(this));
    }
    server->close();
}

void MirrorStateService::newConnect() {
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        const QString ip = senderAddress(socket->peerAddress().toString());
        // A socket is freed once it is closed and no longer the entry of its address,
        // so senders that reconnect do not pile up sockets.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket, ip] {
            if (sockets.value(ip) != socket) socket->deleteLater();
        });
        QTcpSocket* older = sockets.value(ip);
        sockets.insert(ip, socket);
        // The newest connection of a sender wins; the older one is closed and freed.
        if (older) {
            older->abort();
            older->deleteLater();
        }
        emit connectionAccepted(ip);
    }
}

void MirrorStateService::SendMsg(QString ip, QString msg) {
    auto it = sockets.find(ip);
    if (it == sockets.end()) return;
    QTcpSocket* socket = it.value();
    if (socket->state() == QAbstractSocket::ConnectedState) {
        sockets.erase(it);
        socket->write(msg.toUtf8());
        socket->flush();
        socket->close();
    } else {
        spdlog::debug("MirrorStateService socket is disconnect");
    }
}
