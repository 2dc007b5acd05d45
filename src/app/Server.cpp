#include "app/Server.h"

#include <sys/resource.h>

#include <spdlog/spdlog.h>
#include <QHostAddress>
#include <QPointer>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>

#include "airplay/airplayidentity.h"
#include "airplay/audiocallbacks.h"
#include "airplay/mirrorhandlers.h"
#include "airplay/mirrorstateservice.h"
#include "airplay/raopservice.h"
#include "app/config.h"
#include "app/peerid.h"
#include "app/ports.h"
#include "app/settings.h"
#include "app/tavoramanager.h"
#include "browsershare/shareservice.h"
#include "browsershare/sharetarget.h"
#include "control/TavoraMessageHandler.h"
#include "control/TavoraTCPServer.h"
#include "control/acceptthread.h"
#include "control/connectionlimits.h"
#include "control/mirrorservice.h"
#include "discovery/desktop_mdns.h"
#include "fleet/campus.h"
#include "moderation/roomwatcher.h"
#include "presentation/client_window.h"
#include "presentation/client_window_manager.h"
#include "webserver/httplistener.h"
#include "webserver/staticfilecontroller.h"
#include "webserver/webserverlocation.h"

namespace {
// Descriptors this process may hold; a control connection costs about two (its socket
// and its thread's wake-up descriptor), the rest of the receiver about two hundred.
int descriptorBudget() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
    return int(qMin<rlim_t>(limit.rlim_cur, 1 << 20));
}
}  // namespace

Server::Server(QObject* parent) : QObject(parent) {
    startMdns();
    startTavoraServer();
    startAirplay();
    startWebServer();
    startTouchMessageServer();
    // A sender's back-channel goes to the mirror page of its window.
    connect(this, &Server::backChannelConnected, this, [](QString ip, QTcpSocket* socket) {
        client_window_manager::instance()->getWindow(ip)->setBackChannel(socket);
    });
    startMirrorStateService();
    startShareService();
    // Off unless a broker is configured; reads what the moderator page gathers.
    fleet::startCampusLink();
}

void Server::startShareService() {
    TAVORA_LOG("%s\n", "Server::startShareService");
    if (shareService || !messageHandler) return;
    // Password checks of the share page count together with the control protocol's.
    shareService = new ShareService(windowShareTarget(), &messageHandler->passwordAttempts());
    shareService->start(ports::share());
    // What the moderator page on the share port shows, gathered on this (GUI) thread.
    moderation::RoomWatcher::start();
}

void Server::startMdns() {
    TAVORA_LOG("%s\n", "Server::startMdns");
    if (mdns) return;
    mdns = new desktop_mdns();
    // Pictures a sender pushes go to its image page; while a password is stored only
    // senders that passed the control protocol's check may push or ask for pictures.
    mdns->setPictureSink([](const QString& ip, const QByteArray& picture, int rotation) {
        tavoramanager::instance()->deliverPicture(ip, picture, rotation);
    });
    // The gate's handler exists before the presence thread starts, and the thread gets
    // its own copy of the pointer: it never reads a member that is still being set.
    if (!messageHandler) messageHandler = new TavoraMessageHandler();
    TavoraMessageHandler* const handler = messageHandler;
    mdns->setPeerGate([handler](const QString& ip) {
        return handler->isVerified(ip, settings::devicePassword());
    });
    mdns->startBroadCast();
}

void Server::startTavoraServer() {
    TAVORA_LOG("%s\n", "Server::startTavoraServer");
    if (tavoraServer) return;
    if (!messageHandler) messageHandler = new TavoraMessageHandler();
    // Made on the accept thread, whose event loop then serves its listening socket
    // and its pool (start-up waits for the listen and its log line).
    acceptThread()->runAndWait([this] {
        tavoraServer = new TavoraTCPServer(messageHandler);
        // Each connection is a thread: bound what one host, and all of them, may hold open.
        tavoraServer->setConnectionLimits(16, qBound(8, (descriptorBudget() - 200) / 4, 200));
        tavoraServer->startServer(ports::control());
    });
}

AcceptThread* Server::acceptThread() {
    if (!accepting) accepting = new AcceptThread();
    return accepting;
}

void Server::startAirplay() {
    TAVORA_LOG("%s\n", "Server::startAirplay");
    // Mirror-data server: the H.264 stream of each mirroring sender to its window.
    mirrorHandler = new mirrorhandlers(windowMirrorTarget());
    acceptThread()->runAndWait([this] {
        mirrorService = new mirrorservice(mirrorHandler);
        mirrorService->setConnectionLimits(4, qBound(4, (descriptorBudget() - 200) / 16, 32));
        mirrorService->startServer(ports::mirrorData());
    });
    RaopService::setMirrorEvents(windowMirrorEvents());
    // AirPlay RTSP service (audio sessions, mirroring events).
    raopService = new RaopService();
    audioCallbacks = new AirPlay::AudioCallbacks;
    if (!raopService->init(48, audioCallbacks)) {
        TAVORA_LOG("RaopService init failed!");
        delete raopService;
        raopService = nullptr;
    } else {
        raopService->setLogLevel(3);
        if (raopService->start(quint16(ports::airplay()), airplay::hardwareAddress()))
            TAVORA_LOG("***********************raop init socket success**********************\n");
        else
            TAVORA_LOG("***********************raop init socket failed**********************\n");
    }
}

void Server::startWebServer() {
    TAVORA_LOG("%s\n", "Server::startWebServer");
    // One file, read twice: the document root for the controller, the listener's keys
    // for the listener. All four objects go with the Server.
    const QString file = webserver::configFile();
    auto* docrootSettings = new QSettings(file, QSettings::IniFormat, this);
    docrootSettings->beginGroup(QStringLiteral("docroot"));
    auto* controller = new StaticFileController(docrootSettings, this);
    auto* listenerSettings = new QSettings(file, QSettings::IniFormat, this);
    listenerSettings->beginGroup(QStringLiteral("listener"));
    new HttpListener(listenerSettings, controller, this);
}

void Server::startTouchMessageServer() {
    // The back-channel is written, never read: what a sender sends is dropped.
    touchMessageServer = new LimitedTcpServer("touch message server", 4, 64, true, this);
    // A failed listen goes unreported; the other services run regardless.
    touchMessageServer->listen(QHostAddress::AnyIPv4, quint16(ports::touchMessage()));
    connect(touchMessageServer, &QTcpServer::newConnection, this,
            &Server::onTouchMessageConnection);
}

void Server::onTouchMessageConnection() {
    while (QTcpSocket* socket = touchMessageServer->nextPendingConnection()) {
        const QString ip = PeerId(socket->peerAddress()).text();
        spdlog::info("touch message server new connection {}", ip.toStdString());
        QPointer<QTcpSocket> older = backChannels.value(ip);
        backChannels.insert(ip, socket);
        emit backChannelConnected(ip, socket);
        // The newest back-channel of a sender wins; its window now holds the new one.
        if (older && older != socket) {
            older->abort();
            older->deleteLater();
        }
    }
}

void Server::startMirrorStateService() {
    mirrorStateService = new MirrorStateService();
    mirrorStateService->start(ports::mirrorState());
}

void Server::disconnect(const QString& ip) {
    TAVORA_LOG("%s\n", "Server::disconnect");
    // Only the mirroring side keeps per-sender connections. With the mirror-data
    // server present: reset the sender's RTSP connections, then remove its
    // mirror-data connection handler.
    if (raopService) raopService->reset(ip.toLatin1().constData());
    // The pool belongs to the accept thread; the removal is handed over to it.
    if (shareService) shareService->disconnect(ip);
    if (mirrorService) {
        mirrorservice* const service = mirrorService;
        accepting->post([service, ip] { service->removeHandlerForPeer(ip); });
    }
}

void Server::disableReconnect(const QString& ip) {
    TAVORA_LOG("%s\n", "Server::disableReconnect");
    if (shareService) shareService->stop(ip);
    if (mirrorStateService) mirrorStateService->sendStateMessage(ip, QStringLiteral("STOP_MIRROR"));
}
