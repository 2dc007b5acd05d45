#pragma once
// Where and as whom the receiver reports to the site's broker, from the settings store
// (or the system-wide preset). Empty broker: the campus link stays off.
#include <QString>

#include "fleet/brokeraddress.h"

namespace fleet {

struct Config {
    BrokerAddress broker;
    QString caFile, certFile, keyFile;
    QString user, password;
    QString room;   // topic-safe room id
    QString group;  // topic-safe path such as building-a/floor-2
    int keepAliveSeconds = 30;
    bool enabled() const { return broker.valid; }
    QString prefix() const;       // tavora/<group>/<room>
    QString groupPrefix() const;  // tavora/<group>
};

Config loadConfig();

// A topic level from outside text: only letters, digits, '-', '_' and '.'; anything else
// (wildcards, '/', '$', NUL) becomes '-'. Empty or all-dots gives "".
QString topicLevel(const QString& text);
// A group path: levels as above, joined by '/', empty levels dropped.
QString topicPath(const QString& text);

}  // namespace fleet
