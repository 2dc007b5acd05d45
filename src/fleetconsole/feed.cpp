/*
 * Runs a libmosquitto client and moves what its network thread reports onto the Feed object's
 * thread. The static callbacks get the Feed back through the user pointer and pass each event on
 * as a queued call, so connected_ is written and message emitted on that thread. start() has to
 * come first, since publish() needs the client it creates.
 */
#include "fleetconsole/feed.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <QDebug>
#include <QRandomGenerator>

#include "fleet/mqtttls.h"

namespace console {
namespace {
void onConnect(mosquitto* m, void* self, int rc, int, const mosquitto_property*) {
    auto* feed = static_cast<Feed*>(self);
    if (rc != 0) {
        qWarning("broker refused the console: %s", mosquitto_reason_string(rc));
        return;
    }
    // Retained states and online flags of every room arrive first: the fleet is rebuilt.
    mosquitto_subscribe_v5(m, nullptr, "tavora/#", 1, 0, nullptr);
    QMetaObject::invokeMethod(
        feed, [feed] { feed->setConnected(true); }, Qt::QueuedConnection);
}

void onDisconnect(mosquitto*, void* self, int, const mosquitto_property*) {
    auto* feed = static_cast<Feed*>(self);
    QMetaObject::invokeMethod(
        feed, [feed] { feed->setConnected(false); }, Qt::QueuedConnection);
}

void onMessage(mosquitto*, void* self, const mosquitto_message* m, const mosquitto_property*) {
    // Topic and payload are copied here because libmosquitto frees the message once the callback
    // returns.
    static_cast<Feed*>(self)->deliver(
        QByteArray(m->topic), QByteArray(static_cast<const char*>(m->payload), m->payloadlen));
}
}  // namespace

Feed::Feed(const FeedConfig& config, QObject* parent) : QObject(parent), config_(config) {}

Feed::~Feed() {
    if (!mosq_) return;
    // Disconnecting first lets the network thread end by itself; loop_stop without force waits for
    // that end, and only then may the client be freed.
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
}

void Feed::deliver(const QByteArray& topic, const QByteArray& payload) {
    QMetaObject::invokeMethod(
        this, [this, topic, payload] { emit message(topic, payload); }, Qt::QueuedConnection);
}

void Feed::setConnected(bool on) {
    if (on != connected_) qInfo("console %s the broker", on ? "connected to" : "lost");
    connected_ = on;
}

bool Feed::start() {
    mosquitto_lib_init();
    // A broker drops the older of two clients with the same id, so the random suffix lets several
    // consoles run side by side.
    const QByteArray id =
        "tavora-console-" + QByteArray::number(QRandomGenerator::system()->generate(), 16);
    // The true asks for a clean session: the broker keeps no subscription across a reconnect,
    // which is why onConnect subscribes each time.
    mosq_ = mosquitto_new(id.constData(), true, this);
    if (!mosq_) return false;
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_connect_v5_callback_set(mosq_, onConnect);
    mosquitto_disconnect_v5_callback_set(mosq_, onDisconnect);
    mosquitto_message_v5_callback_set(mosq_, onMessage);
    if (config_.broker.tls && fleet::applyTls(mosq_, config_.caFile, config_.certFile,
                                              config_.keyFile) != MOSQ_ERR_SUCCESS)
        return false;
    if (!config_.user.isEmpty())
        mosquitto_username_pw_set(mosq_, config_.user.toUtf8().constData(),
                                  config_.password.toUtf8().constData());
    mosquitto_reconnect_delay_set(mosq_, 1, 60, true);
    if (mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) return false;
    mosquitto_connect_async(mosq_, config_.broker.host.toUtf8().constData(), config_.broker.port,
                            config_.keepAliveSeconds);
    // True says that the network thread runs, not that the broker answered; connected() tells
    // that.
    return true;
}

// True means the client accepted the message for sending, not that the broker has it; before
// start() the result is false.
bool Feed::publish(const QString& topic, const QByteArray& payload) {
    return mosq_ &&
           mosquitto_publish_v5(mosq_, nullptr, topic.toUtf8().constData(), int(payload.size()),
                                payload.constData(), 1, false, nullptr) == MOSQ_ERR_SUCCESS;
}

}  // namespace console
