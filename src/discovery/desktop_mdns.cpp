#include "discovery/desktop_mdns.h"

#include <spdlog/spdlog.h>
#include <QGuiApplication>
#include <QNetworkProxy>
#include <QScreen>
#include <QUdpSocket>

#include "app/config.h"
#include "app/ports.h"
#include "app/repeatedfailure.h"
#include "app/settings.h"
#include "discovery/presencehandler.h"
#include "discovery/presencepacket.h"
#include "discovery/tavorascreenshot.h"

namespace {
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
    // Queued because the signal comes from the worker, while a QTimer may only be started from the
    // thread it lives in.
    connect(this, &desktop_mdns::signal_shotScreenRunning, this, &desktop_mdns::ShotScreenTimeout,
            Qt::QueuedConnection);
}

// The thread must have ended before the QThread object goes, since destroying a running one aborts
// the program.
desktop_mdns::~desktop_mdns() { stopBroadCast(); }

void desktop_mdns::setPictureSink(PictureSink sink) { pictureSink = std::move(sink); }
void desktop_mdns::setPeerGate(PeerGate gate) { peerGate = std::move(gate); }

void desktop_mdns::startBroadCast() {
    // The flags are set before start(), otherwise run() could see runningFlag still false and
    // leave at once.
    stopFlag = false;
    runningFlag = true;
    start(QThread::InheritPriority);
}

void desktop_mdns::stopBroadCast() {
    runningFlag = false;
    stopFlag = true;
    // Blocks until run() notices the cleared flag, which it checks once per pass. Must not be
    // called from the worker, which cannot wait for itself.
    if (isRunning()) wait();
}

// Starting a running timer again moves its deadline, so capture stops kStopDelayMs after the last
// signal.
void desktop_mdns::ShotScreenTimeout() { stopTimer.start(kStopDelayMs); }

void desktop_mdns::slots_stopShotScreen() {
    tavorascreenshot::instance()->stop();
    TAVORA_LOG("desktop_mdns slots_stopShotScreen");
}

QByteArray desktop_mdns::screenPicture() {
    // Requests may come often, so the timer is refreshed at most once per kKeepCapturingMs. That
    // interval has to stay below kStopDelayMs, or capture would stop between two refreshes.
    if (!sinceKeepCapturing.isValid() || sinceKeepCapturing.elapsed() >= kKeepCapturingMs) {
        emit signal_shotScreenRunning();
        sinceKeepCapturing.start();
    }
    if (!shooter) shooter = tavorascreenshot::instance();
    // The stop timer may have ended capture since the last request, so it is checked each time.
    if (!shooter->isRunning()) shooter->start();
    return shooter->latestPicture();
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
    PresenceHandler::Hooks hooks;
    hooks.send = [&socket](const QByteArray& d, const QHostAddress& to, quint16 toPort) {
        const qint64 written = socket.writeDatagram(d, to, toPort);
        if (written == d.size()) socket.waitForBytesWritten(10);
        return written;
    };
    hooks.verified = peerGate;
    hooks.screenPicture = [this] { return screenPicture(); };
    hooks.deliver = pictureSink;
    hooks.tick = [] { return settings::tickCountMs(); };
    PresenceHandler handler(std::move(hooks));
    QElapsedTimer clock;
    clock.start();
    QThread::msleep(200);
    QElapsedTimer sinceBroadcast;
    tavora::RepeatedFailure broadcastOutcome(QStringLiteral("presence: broadcast"));
    while (runningFlag.load()) {
        const bool passwordStored = !settings::devicePassword().isEmpty();
        announcement = presence::buildAnnouncement(settings::deviceName(), passwordStored);
        // Should anything close the socket, bind again so that probes keep arriving.
        if (bound && socket.state() != QAbstractSocket::BoundState) {
            socket.abort();
            bound = bindSocket();
        }
        for (int handled = 0; bound && handled < kDatagramsPerPass && socket.hasPendingDatagrams();
             ++handled) {
            QByteArray datagram(qMax<qint64>(socket.pendingDatagramSize(), 0), '\0');
            QHostAddress from;
            quint16 fromPort = 0;
            const qint64 got =
                socket.readDatagram(datagram.data(), datagram.size(), &from, &fromPort);
            if (got < 0) break;
            datagram.truncate(got);
            handler.handle(datagram, from, fromPort, announcement, passwordStored, clock.elapsed());
        }
        if (!sinceBroadcast.isValid() || sinceBroadcast.elapsed() > kBroadcastIntervalMs) {
            const bool sent =
                socket.writeDatagram(announcement, QHostAddress(QHostAddress::Broadcast),
                                     quint16(port)) >= 0;
            const QString line =
                sent ? broadcastOutcome.succeeded() : broadcastOutcome.failed(socket.errorString());
            if (!line.isEmpty()) spdlog::info("{}", line.toStdString());
            socket.flush();
            sinceBroadcast.start();
        } else if (!handler.receivingPictures(clock.elapsed())) {
            // Not waitForReadyRead: after a failed broadcast it would close the socket.
            QThread::msleep(100);
        }
    }
}
