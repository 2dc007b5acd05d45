#pragma once
// Something the site's IT should hear of (a moderator's action, a lock-out, an error):
// sent on the room's events topic. Any thread, never waits; nothing while the campus
// link is off.
#include <QJsonObject>
#include <QString>

namespace fleet {
void postEvent(const QString& kind, const QJsonObject& detail);
}  // namespace fleet
