/*
 * Reads the link's settings into a Config and builds the topic names from it. Outside text passes
 * through topicLevel or topicPath first, so room and group cannot add wildcards or extra levels to
 * the topics that prefix() and groupPrefix() put together.
 */
#include "fleet/fleetconfig.h"

#include <QHostInfo>
#include <QStringList>

#include "app/settings.h"

namespace fleet {
namespace {
QString text(const char* key) { return settings::value(QString::fromLatin1(key)).toString(); }

}  // namespace

// Works on the first 64 characters and replaces rather than drops: "Room 1/a" becomes "Room-1-a".
QString topicLevel(const QString& in) {
    QString out;
    for (QChar c : in.left(64)) {
        const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                        (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                        (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') ||
                        c == QLatin1Char('_') || c == QLatin1Char('.');
        out += ok ? c : QLatin1Char('-');
    }
    // Stays true for an empty string too, so one test covers both cases.
    bool dotsOnly = true;
    for (QChar c : out)
        dotsOnly = dotsOnly && c == QLatin1Char('.');
    return dotsOnly ? QString() : out;
}

QString topicPath(const QString& in) {
    QStringList levels;
    for (const QString& part : in.split(QLatin1Char('/'))) {
        // "/all/b//c" gives "b/c": empty parts go, and "all" is dropped only while no level
        // precedes it, so "b/all" stays whole. At most eight levels are kept.
        const QString level = topicLevel(part);
        // "all" is the topic every room listens to; a group of that name would shadow it.
        if (!level.isEmpty() && !(levels.isEmpty() && level == QLatin1String("all")))
            levels << level;
        if (levels.size() == 8) break;
    }
    return levels.join(QLatin1Char('/'));
}

QString Config::groupPrefix() const {
    return group.isEmpty() ? QStringLiteral("tavora") : QStringLiteral("tavora/") + group;
}

QString Config::prefix() const { return groupPrefix() + QLatin1Char('/') + room; }

Config loadConfig() {
    Config c;
    c.broker = parseBroker(text("fleet_broker"));
    c.caFile = text("fleet_ca");
    c.certFile = text("fleet_cert");
    c.keyFile = text("fleet_key");
    c.user = text("fleet_user");
    c.password = text("fleet_password");
    c.room = topicLevel(text("fleet_room"));
    // The room must not be empty, since prefix() ends in it: first the setting, then the host
    // name, then a fixed word.
    if (c.room.isEmpty()) c.room = topicLevel(QHostInfo::localHostName());
    if (c.room.isEmpty()) c.room = QStringLiteral("room");
    c.group = topicPath(text("fleet_group"));
    bool ok = false;
    const int keepAlive = settings::value(QStringLiteral("fleet_keepalive")).toInt(&ok);
    // 3 becomes 5 and 900 becomes 600; a missing or non-numeric setting keeps the default of 30.
    if (ok) c.keepAliveSeconds = qBound(5, keepAlive, 600);  // libmosquitto takes no less
    return c;
}

}  // namespace fleet
