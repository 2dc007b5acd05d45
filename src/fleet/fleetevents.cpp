/*
 * Queues Link::takeEvent on the link's thread with copies of the arguments; without a link the
 * event is dropped.
 */
#include "fleet/fleetevents.h"

#include "fleet/fleetlink.h"

namespace fleet {
void postEvent(const QString& kind, const QJsonObject& detail) {
    Link* link = Link::instance();
    if (!link) return;
    QMetaObject::invokeMethod(
        link, [link, kind, detail] { link->takeEvent(kind, detail); }, Qt::QueuedConnection);
}
}  // namespace fleet
