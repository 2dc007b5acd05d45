/*
 * Base behaviour for a server's connections: each chunk is only logged and a new connection is
 * ignored, so subclasses override both slots.
 */
#include "control/tcprequesthandler.h"

#include <QTcpSocket>

#include "app/config.h"

tcprequesthandler::tcprequesthandler(QObject* parent) : QObject(parent) {}

void tcprequesthandler::handleMessage(QTcpSocket* socket, QByteArray data) {
    Q_UNUSED(socket);
    Q_UNUSED(data);
    TAVORA_LOG("tcprequesthandler handle message \n");
}

void tcprequesthandler::connectionOpened(QTcpSocket* socket) { Q_UNUSED(socket); }
