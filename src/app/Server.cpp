#include "app/Server.h"

#include "app/config.h"

Server::Server(QObject* parent) : QObject(parent) {
    startMdns();
    startTavoraServer();
    startAirplay();
    startWebServer();
}

void Server::startMdns() {
    TAVORA_LOG("%s\n", "Server::startMdns");
}

void Server::startTavoraServer() {
    TAVORA_LOG("%s\n", "Server::startTavoraServer");
}

void Server::startAirplay() {
    TAVORA_LOG("%s\n", "Server::startAirplay");
}

void Server::startWebServer() {
    TAVORA_LOG("%s\n", "Server::startWebServer");
}

void Server::disconnect(const QString& ip) {
    TAVORA_LOG("%s\n", "Server::disconnect");
    Q_UNUSED(ip);
}

void Server::disableReconnect(const QString& ip) {
    TAVORA_LOG("%s\n", "Server::disableReconnect");
    Q_UNUSED(ip);
}
