/*
 * Keeps one MQTT connection to the site's broker and carries state, events, replies and
 * screenshots out and commands in. The link lives on its own thread, while libmosquitto calls back
 * on a network thread of its own; the connection and message callbacks therefore only queue work
 * to the link. start() creates the link and open() sets up the client there. After each connection
 * onConnected announces the room, subscribes again and resends the state. Incoming payloads pass
 * topic, rate, content and repeat checks before the command signal is emitted.
 */
#include "fleet/fleetlink.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <atomic>

#include "app/config.h"
#include "fleet/fleetcommand.h"
#include "fleet/mqtttls.h"

namespace fleet {
namespace {
// Atomic because postEvent reads it from whatever thread it is called on. Null until start() has
// made a link.
std::atomic<Link*> theLink{nullptr};

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

QByteArray compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

void connected(mosquitto*, void* self, int rc, int, const mosquitto_property*) {
    auto* link = static_cast<Link*>(self);
    // A refused connection never reaches onConnected, so `connected_` stays false and publish()
    // keeps dropping.
    if (rc != 0) {
        TAVORA_LOG("fleet: broker refused the connection: %s", mosquitto_reason_string(rc));
        return;
    }
    QMetaObject::invokeMethod(
        link, [link] { link->onConnected(); }, Qt::QueuedConnection);
}

void disconnected(mosquitto*, void* self, int rc, const mosquitto_property*) {
    auto* link = static_cast<Link*>(self);
    if (rc != 0) TAVORA_LOG("fleet: connection to the broker lost (%d), trying again", rc);
    QMetaObject::invokeMethod(
        link, [link] { link->onDisconnected(); }, Qt::QueuedConnection);
}

void received(mosquitto*, void* self, const mosquitto_message* m, const mosquitto_property*) {
    auto* link = static_cast<Link*>(self);
    // Oversized payloads are not copied: only their topic goes on, for the refusal.
    const QByteArray topic(m->topic);
    // The copy is needed because libmosquitto frees the message after the callback. The filler for
    // an oversized one is 8193 spaces, one byte over the limit, so parseCommand answers "too
    // large".
    const QByteArray payload =
        m->payloadlen > kMaxCommandBytes
            ? QByteArray(kMaxCommandBytes + 1, ' ')
            : QByteArray(static_cast<const char*>(m->payload), m->payloadlen);
    QMetaObject::invokeMethod(
        link, [link, topic, payload] { link->onMessage(topic, payload); }, Qt::QueuedConnection);
}

void logged(mosquitto*, void*, int level, const char* text) {
    if (level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING)) TAVORA_LOG("fleet: %s", text);
}
}  // namespace

Link* Link::instance() { return theLink.load(); }

Link* Link::start(const Config& config) {
    // A second call returns the link already running; with no usable broker the result is null. An
    // empty broker setting is the normal way to leave the link off and is not logged.
    if (theLink.load() || !config.enabled()) {
        if (!config.broker.problem.isEmpty() && config.broker.problem != QLatin1String("no broker"))
            TAVORA_LOG("fleet: link off: %s", qPrintable(config.broker.problem));
        return theLink.load();
    }
    auto* thread = new QThread();
    thread->setObjectName(QStringLiteral("fleet"));
    auto* link = new Link(config);
    // Moved before the thread starts, so that open() runs on the link's thread. The state timer is
    // a child of the link and moves along with it.
    link->moveToThread(thread);
    connect(thread, &QThread::started, link, &Link::open);
    thread->start();
    theLink.store(link);
    return link;
}

Link::Link(const Config& config) : config_(config), stateTimer_(this) {
    const QString prefix = config_.prefix();
    // For group "building-a/floor-2" and room "r1" the topics are
    // tavora/building-a/floor-2/r1/cmd, tavora/building-a/cmd, tavora/building-a/floor-2/cmd and
    // tavora/all/cmd: an order can address one room, any level above it, or all rooms.
    commandTopics_ << prefix + QStringLiteral("/cmd");
    QString group = QStringLiteral("tavora");
    for (const QString& level : config_.group.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        group += QLatin1Char('/') + level;
        commandTopics_ << group + QStringLiteral("/cmd");
    }
    commandTopics_ << QStringLiteral("tavora/all/cmd");
}

void Link::open() {
    clock_.start();
    // The tick sends a change that the minimum gap held back, and the periodic refresh when
    // nothing changed.
    connect(&stateTimer_, &QTimer::timeout, this, [this] { publishState(false); });
    stateTimer_.start(kMinStateGapMs);
    mosquitto_lib_init();
    // mid(7) cuts the leading "tavora/", so the prefix "tavora/a/r1" gives the id "tavora-a.r1". A
    // broker drops an existing client when another connects with the same id, so the id has to
    // differ from room to room.
    const QByteArray id = (QStringLiteral("tavora-") +
                           config_.prefix().mid(7).replace(QLatin1Char('/'), QLatin1Char('.')))
                              .left(200)
                              .toUtf8();
    // `true` asks for a clean session, which is why onConnected subscribes afresh. `this` comes
    // back as `self` in the callbacks.
    mosq_ = mosquitto_new(id.constData(), true, this);
    if (!mosq_) {
        TAVORA_LOG("fleet: no MQTT client could be made");
        return;
    }
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_connect_v5_callback_set(mosq_, connected);
    mosquitto_disconnect_v5_callback_set(mosq_, disconnected);
    mosquitto_message_v5_callback_set(mosq_, received);
    mosquitto_log_callback_set(mosq_, logged);
    if (config_.broker.tls) {
        const int rc = applyTls(mosq_, config_.caFile, config_.certFile, config_.keyFile);
        if (rc != MOSQ_ERR_SUCCESS) {
            TAVORA_LOG("fleet: TLS files not usable: %s", mosquitto_strerror(rc));
            // The network thread has not been started at this point, so `connected_` stays false
            // and publish() drops everything: the link exists but stays silent.
            return;
        }
    }
    if (!config_.user.isEmpty())
        mosquitto_username_pw_set(
            mosq_, config_.user.toUtf8().constData(),
            config_.password.isEmpty() ? nullptr : config_.password.toUtf8().constData());
    // The will has to be set before connecting. The broker publishes this retained "false" when
    // the connection breaks without a goodbye; it overwrites the "true" that onConnected leaves on
    // the same topic.
    const QByteArray will = (config_.prefix() + QStringLiteral("/online")).toUtf8();
    mosquitto_will_set_v5(mosq_, will.constData(), 5, "false", 1, true, nullptr);
    // Growing waits between attempts: 1 s, 2 s, 4 s ... at most a minute.
    mosquitto_reconnect_delay_set(mosq_, 1, 60, true);
    // libmosquitto's own network thread; it also reconnects.
    if (mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) {
        TAVORA_LOG("fleet: the MQTT network thread did not start");
        return;
    }
    const int rc = mosquitto_connect_async(mosq_, config_.broker.host.toUtf8().constData(),
                                           config_.broker.port, config_.keepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS)
        TAVORA_LOG("fleet: broker %s:%d not reached yet (%s), trying again",
                   qPrintable(config_.broker.host), config_.broker.port, mosquitto_strerror(rc));
    TAVORA_LOG("fleet: reporting as %s to %s:%d", qPrintable(config_.prefix()),
               qPrintable(config_.broker.host), config_.broker.port);
}

// Runs on the link's thread like onConnected, so `connected_` needs no lock.
void Link::onDisconnected() { connected_ = false; }

void Link::publish(const QString& level, const QByteArray& payload, int qos, bool retain) {
    // Nothing is queued while the broker is away: a long outage must not pile up messages.
    // The state and the online flag are sent afresh on the next connection.
    if (!mosq_ || !connected_) return;
    const QByteArray topic = (config_.prefix() + QLatin1Char('/') + level).toUtf8();
    mosquitto_publish_v5(mosq_, nullptr, topic.constData(), int(payload.size()),
                         payload.constData(), qos, retain, nullptr);
}

void Link::onConnected() {
    TAVORA_LOG("fleet: connected to the broker");
    // Set first, because publish() drops everything while it is false.
    connected_ = true;
    publish(QStringLiteral("online"), "true", 1, true);
    for (const QString& t : commandTopics_)
        mosquitto_subscribe_v5(mosq_, nullptr, t.toUtf8().constData(), 1, 0, nullptr);
    publishedState_.clear();  // the broker may have lost it: send it again now
    publishState(true);
}

void Link::takeState(const QJsonObject& state) {
    // Compared on every new state, before publishState may hold it back, so a share that starts
    // and ends within the minimum gap still gives both events.
    noteSenders(state);
    state_ = state;
    publishState(false);
}

void Link::publishState(bool force) {
    if (state_.isEmpty() || !mosq_) return;
    // The comparison uses the state without cpu, memory and time; with them, it would look changed
    // on each tick.
    const QByteArray changed = compact(state_);
    const bool due = !sincePublished_.isValid() || sincePublished_.elapsed() >= kStateRefreshMs;
    const bool gapOver = !sincePublished_.isValid() || sincePublished_.elapsed() >= kMinStateGapMs;
    // Unforced, a changed state goes out once the minimum gap is over, and an unchanged one only
    // when the refresh is due. Before the first publication the timer is invalid, which counts as
    // due.
    if (!force && !due && (changed == publishedState_ || !gapOver)) return;
    QJsonObject out = state_;
    const moderation::ProcessUsage::Sample sample = usage_.sample();
    // Rounded to one decimal: 12.34 becomes 123, then 12.3.
    out.insert(QStringLiteral("cpu"), qRound(sample.cpuPercent * 10) / 10.0);
    out.insert(QStringLiteral("memory"), double(sample.residentBytes));
    out.insert(QStringLiteral("at"), double(nowMs()));
    publish(QStringLiteral("state"), compact(out), 1, true);
    // Recorded even when publish() dropped the message for lack of a connection; onConnected makes
    // up for that by clearing this and forcing a new one.
    publishedState_ = changed;
    sincePublished_.restart();
}

// Compares sender ids with those of the previous state: going from {a, b} to {b, c} reports c as
// started and a as ended. The first state is only recorded, so senders already present then are
// not reported as new.
void Link::noteSenders(const QJsonObject& state) {
    QHash<QString, QString> now;
    for (const QJsonValue& v : state.value(QStringLiteral("senders")).toArray()) {
        const QJsonObject s = v.toObject();
        now.insert(s.value(QStringLiteral("id")).toString(),
                   s.value(QStringLiteral("kind")).toString());
    }
    if (haveSenders_) {
        for (auto it = now.begin(); it != now.end(); ++it)
            if (!senders_.contains(it.key()))
                takeEvent(QStringLiteral("share_started"), {{QStringLiteral("sender"), it.key()},
                                                            {QStringLiteral("kind"), it.value()}});
        for (auto it = senders_.begin(); it != senders_.end(); ++it)
            if (!now.contains(it.key()))
                takeEvent(QStringLiteral("share_ended"), {{QStringLiteral("sender"), it.key()},
                                                          {QStringLiteral("kind"), it.value()}});
    }
    senders_ = now;
    haveSenders_ = true;
}

void Link::takeEvent(const QString& kind, const QJsonObject& detail) {
    QJsonObject o = detail;
    o.insert(QStringLiteral("kind"), kind);
    o.insert(QStringLiteral("at"), double(nowMs()));
    publish(QStringLiteral("events"), compact(o), 1, false);
}

// `id` may be empty when the payload had none that could be read. Replies are not retained, so a
// console that subscribes later does not see old ones.
void Link::takeReply(const QString& id, bool ok, const QString& outcome) {
    publish(QStringLiteral("reply"),
            compact({{QStringLiteral("id"), id},
                     {QStringLiteral("room"), config_.room},
                     {QStringLiteral("ok"), ok},
                     {QStringLiteral("outcome"), outcome}}),
            1, false);
}

void Link::takeScreenshot(const QByteArray& jpeg) {
    if (jpeg.size() > kMaxScreenshotBytes) {
        TAVORA_LOG("fleet: screenshot of %lld bytes not sent", (long long)jpeg.size());
        return;
    }
    // Sent once without acknowledgement and not retained: a lost picture is not repeated, and the
    // broker keeps no old one for later subscribers.
    publish(QStringLiteral("screenshot"), jpeg, 0, false);
}

void Link::onMessage(const QByteArray& topic, const QByteArray& payload) {
    if (!commandTopics_.contains(QString::fromUtf8(topic))) return;
    // Commands beyond the rate are dropped unanswered: a flood must not become one.
    const qint64 t = clock_.elapsed();
    // A sliding window of one second: with commands at 0, 300 and 900 ms, the one at 0 leaves the
    // count when t reaches 1000.
    while (!commandTimes_.empty() && t - commandTimes_.front() >= 1000)
        commandTimes_.pop_front();
    if (int(commandTimes_.size()) >= kMaxCommandsPerSecond) {
        static qint64 lastLog = -10000;
        // One log line per ten seconds at most, so that a flood does not fill the log either.
        if (t - lastLog > 10000) {
            TAVORA_LOG("fleet: commands arrive too fast, dropping some");
            lastLog = t;
        }
        return;
    }
    // Counted before parsing, so refused commands use up the rate too and the replies to them stay
    // limited.
    commandTimes_.push_back(t);
    const Command c = parseCommand(payload, nowMs());
    if (!c.ok()) {
        TAVORA_LOG("fleet: command refused: %s", qPrintable(c.error));
        takeReply(c.id, false, QStringLiteral("refused: ") + c.error);
        return;
    }
    // The same command can arrive twice, as delivery with QoS 1 is at least once; the repeat is
    // answered but not carried out.
    if (seenIds_.contains(c.id)) {
        takeReply(c.id, false, QStringLiteral("refused: repeated id"));
        return;
    }
    // Only accepted commands are remembered, so a refused one may come again, corrected, under the
    // same id.
    seenIds_.insert(c.id);
    seenOrder_.push_back(c.id);
    // The set answers the lookup and the queue knows the age: the 513th id pushes out the oldest.
    if (seenOrder_.size() > 512) {
        seenIds_.remove(seenOrder_.front());
        seenOrder_.pop_front();
    }
    // The raw payload goes out rather than the parsed command, so that the receiver can check the
    // expiry again at its own time.
    emit command(payload);
}

}  // namespace fleet
