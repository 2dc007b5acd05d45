#include "discovery/desktop_mdns.h"

#include <spdlog/spdlog.h>
#include <QGuiApplication>
#include <QNetworkProxy>
#include <QScreen>
#include <QUdpSocket>

#include "app/config.h"
#include "app/ports.h"
#include "app/settings.h"
#include "discovery/presencepacket.h"
#include "discovery/tavorascreenshot.h"

namespace {
QString ipv4Text(const QHostAddress& address) {
    const QString text = address.toString();
    return text.mid(text.lastIndexOf(QLatin1Char(':')) + 1);
}

QByteArray currentAnnouncement() {
    return presence::buildAnnouncement(settings::deviceName(),
                                       !settings::devicePassword().isEmpty());
}
}  // namespace

desktop_mdns::desktop_mdns(QObject* parent) : QThread(parent) {
    // Screens are known on the GUI thread only; the worker grabs the primary one.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        tavorascreenshot::instance()->setScreenArea(screen->geometry());
    stopTimer.setSingleShot(true);
    stopTimer.setInterval(kStopDelayMs);
    connect(&stopTimer, &QTimer::timeout, this, &desktop_mdns::slots_stopShotScreen);
    connect(this, &desktop_mdns::signal_shotScreenRunning, this, &desktop_mdns::ShotScreenTimeout,
            Qt::QueuedConnection);
}

desktop_mdns::~desktop_mdns() { stopBroadCast(); }

void desktop_mdns::setPictureSink(PictureSink sink) { pictureSink = std::move(sink); }
void desktop_mdns::setPeerGate(PeerGate gate) { peerGate = std::move(gate); }

void desktop_mdns::startBroadCast() {
    stopFlag = false;
    runningFlag = true;
    start(QThread::InheritPriority);
}

void desktop_mdns::stopBroadCast() {
    runningFlag = false;
    stopFlag = true;
    if (isRunning()) wait();
}

void desktop_mdns::ShotScreenTimeout() { stopTimer.start(kStopDelayMs); }

void desktop_mdns::slots_stopShotScreen() {
    tavorascreenshot::instance()->stop();
    TAVORA_LOG("desktop_mdns slots_stopShotScreen");
}

bool desktop_mdns::allowed(const QString& ip) const {
    if (settings::devicePassword().isEmpty()) return true;
    return peerGate && peerGate(ip);
}

void desktop_mdns::run() {
    QByteArray announcement = currentAnnouncement();
    QUdpSocket socket;
    socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 204800);
    socket.setProxy(QNetworkProxy::NoProxy);
    const int port = ports::presence();
    auto bindSocket = [&] {
        return socket.bind(QHostAddress::AnyIPv4, quint16(port),
                           QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint);
    };
    bool bound = bindSocket();
    if (!bound)
        spdlog::warn("presence: cannot bind UDP {}: {}", port, socket.errorString().toStdString());
    QThread::msleep(200);
    QElapsedTimer sinceBroadcast;
    while (runningFlag.load()) {
        announcement = currentAnnouncement();
        // Should anything close the socket, bind again so that probes keep arriving.
        if (bound && socket.state() != QAbstractSocket::BoundState) {
            socket.abort();
            bound = bindSocket();
        }
        while (bound && socket.hasPendingDatagrams()) {
            QByteArray datagram(qMax<qint64>(socket.pendingDatagramSize(), 0), '\0');
            QHostAddress from;
            quint16 fromPort = 0;
            const qint64 got =
                socket.readDatagram(datagram.data(), datagram.size(), &from, &fromPort);
            if (got < 0) break;
            datagram.truncate(got);
            handleDatagram(socket, datagram, from, fromPort, announcement);
        }
        if (!sinceBroadcast.isValid() || sinceBroadcast.elapsed() > kBroadcastIntervalMs) {
            if (socket.writeDatagram(announcement, QHostAddress(QHostAddress::Broadcast),
                                     quint16(port)) < 0)
                spdlog::debug("presence: broadcast failed: {}", socket.errorString().toStdString());
            socket.flush();
            sinceBroadcast.start();

        } else if (!sinceChunk.isValid() || sinceChunk.elapsed() > 999) {
            // Not waitForReadyRead: after a failed broadcast it would close the socket.
            QThread::msleep(100);
        }
    }
}

void desktop_mdns::handleDatagram(QUdpSocket& socket, const QByteArray& datagram,
                                  const QHostAddress& from, quint16 port,
                                  const QByteArray& announcement) {
    const auto type = presence::datagramType(datagram);
    if (!type) return;
    const QString ip = ipv4Text(from);
    switch (*type) {
        case presence::kTypeProbe:
            socket.writeDatagram(announcement, from, port);
            break;
        case presence::kTypePictureRequest: {
            if (!allowed(ip)) return;
            emit signal_shotScreenRunning();
            if (!shooter) shooter = tavorascreenshot::instance();
            if (!shooter->isRunning()) shooter->start();
            sendPicture(socket, shooter->latestPicture(), from, port);
            break;
        }
        case presence::kTypeChunk: {
            if (!allowed(ip)) return;
            sinceChunk.start();
            const auto chunk = presence::parseChunk(datagram);
            if (!chunk) {
                spdlog::warn("presence: malformed picture chunk of {} bytes from {}",
                             datagram.size(), ip.toStdString());
                return;
            }
            if (auto picture = reassembly.push(*chunk)) {
                if (pictureSink) pictureSink(ip, picture->data, picture->rotation);
            }
            break;
        }
        default:
            break;
    }
}

void desktop_mdns::sendPicture(QUdpSocket& socket, const QByteArray& picture,
                               const QHostAddress& to, quint16 port) {
    if (picture.isEmpty()) return;
    const QList<QByteArray> chunks =
        presence::buildChunks(picture, sequence++, settings::tickCountMs());
    for (const QByteArray& chunk : chunks) {
        int attempt = 0;
        while (socket.writeDatagram(chunk, to, port) < presence::kChunkDatagram) {
            if (++attempt >= kSendAttempts || !runningFlag.load()) {
                spdlog::warn("presence: picture to {} given up after {} tries",
                             to.toString().toStdString(), attempt);
                return;
            }
            QThread::msleep(5);
        }
        socket.waitForBytesWritten(10);
    }
}
