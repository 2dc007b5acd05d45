#pragma once
// The console's own connection to the broker: subscribes to every room's reports and
// publishes orders. libmosquitto's network thread hands each message to the console's
// thread through a queued call; nothing waits on it.
#include <QByteArray>
#include <QObject>
#include <QString>

#include "fleet/brokeraddress.h"

struct mosquitto;

namespace console {

struct FeedConfig {
    fleet::BrokerAddress broker;
    QString caFile, certFile, keyFile, user, password;
    int keepAliveSeconds = 30;
};

class Feed : public QObject {
    Q_OBJECT
public:
    explicit Feed(const FeedConfig& config, QObject* parent = nullptr);
    ~Feed() override;
    bool start();  // false when the client could not be set up
    // Any thread; QoS 1, not retained.
    bool publish(const QString& topic, const QByteArray& payload);
    bool connected() const { return connected_; }

    // libmosquitto's thread; queue to this object's thread.
    void deliver(const QByteArray& topic, const QByteArray& payload);
    void setConnected(bool on);

signals:
    void message(const QByteArray& topic, const QByteArray& payload);

private:
    FeedConfig config_;
    mosquitto* mosq_ = nullptr;
    bool connected_ = false;  // this object's thread
};

}  // namespace console
