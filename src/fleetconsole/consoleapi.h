#pragma once
// The console's routes: the fleet page and its files, the admin login (lock-out and
// session cookie), the JSON interface, orders, screenshots, Prometheus metrics and the
// usage history as CSV. Console thread only.
#include <QElapsedTimer>
#include <QString>

#include "control/passwordattempts.h"
#include "fleetconsole/httpsserver.h"
#include "moderation/moderatorsessions.h"

namespace console {

class Feed;
class History;
class RoomTable;

class ConsoleApi {
public:
    ConsoleApi(RoomTable& rooms, Feed& feed, History& history, QString adminPassword, int port);
    Reply handle(const moderation::Request& r, const QString& peer);

private:
    Reply login(const moderation::Request& r, const QString& peer);
    Reply command(const moderation::Request& r);
    Reply file(const QString& name, const QByteArray& type) const;

    RoomTable& rooms_;
    Feed& feed_;
    History& history_;
    QString adminPassword_;
    int port_;
    QElapsedTimer clock_;
    PasswordAttempts attempts_;
    moderation::Sessions sessions_;
    quint64 commandCount_ = 0;
};

}  // namespace console
