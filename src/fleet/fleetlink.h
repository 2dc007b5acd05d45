#pragma once
// The receiver's link to the site's MQTT broker. Lives on a thread of its own; the
// network runs on libmosquitto's thread behind it. It is handed the room's state by the
// GUI thread (StateSampler) and hands commands back to it (Orders) through queued calls,
// so neither ever waits for the other or for the broker.
//
// Topics under <prefix> = tavora/<group>/<room>:
//   state       retained JSON, on change at most once a second and every 30 s
//   online      retained "true"; the last will sets "false"
//   events      QoS 1 JSON {kind, at, ...}
//   reply       QoS 1 JSON {id, room, ok, outcome}
//   screenshot  JPEG
// Commands are read from <prefix>/cmd, tavora/<each enclosing group>/cmd, tavora/all/cmd.
#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <deque>

#include "fleet/fleetconfig.h"
#include "moderation/processusage.h"

struct mosquitto;
class QThread;

namespace fleet {

class Link : public QObject {
    Q_OBJECT
public:
    static constexpr int kMinStateGapMs = 1000;
    static constexpr int kStateRefreshMs = 30000;
    static constexpr int kMaxCommandsPerSecond = 10;
    static constexpr int kMaxScreenshotBytes = 512 * 1024;

    // GUI thread, once; nothing when the configuration has no broker.
    static Link* start(const Config& config);
    // Any thread; nothing while the link is off.
    static Link* instance();

    const Config& config() const { return config_; }

public slots:
    // Queued from the GUI thread: the room as it is now (without CPU and memory).
    void takeState(const QJsonObject& state);
    // Any thread, queued: one event.
    void takeEvent(const QString& kind, const QJsonObject& detail);
    // Queued: the outcome of a command.
    void takeReply(const QString& id, bool ok, const QString& outcome);
    void takeScreenshot(const QByteArray& jpeg);

    // The link's thread, queued from libmosquitto's.
    void onConnected();
    void onDisconnected();
    void onMessage(const QByteArray& topic, const QByteArray& payload);

signals:
    // On the link's thread; connected queued to the GUI side.
    void command(const QByteArray& payload);

private:
    explicit Link(const Config& config);
    void open();  // on the link's thread
    void publishState(bool force);
    void publish(const QString& level, const QByteArray& payload, int qos, bool retain);
    void noteSenders(const QJsonObject& state);

    Config config_;
    mosquitto* mosq_ = nullptr;
    QStringList commandTopics_;
    // Below: the link's thread only.
    QJsonObject state_;          // newest from the GUI thread
    QByteArray publishedState_;  // what went out last, without the usage figures
    QElapsedTimer sincePublished_;
    QTimer stateTimer_;
    moderation::ProcessUsage usage_;
    QHash<QString, QString> senders_;  // key -> kind, for started/ended events
    bool haveSenders_ = false;
    std::deque<qint64> commandTimes_;  // arrival times within the last second
    QSet<QString> seenIds_;            // replays of a command id are refused
    std::deque<QString> seenOrder_;
    QElapsedTimer clock_;
    bool connected_ = false;
};

}  // namespace fleet
