/*
 * Wires the campus link to the rest of the program once Link::start returns one; without a link
 * nothing is connected. Lock-outs and desktop problems flow out through postEvent, while commands
 * flow in from the link's signal to the command runner.
 */
#include "fleet/campus.h"

#include <QCoreApplication>
#include <QDateTime>

#include "control/passwordattempts.h"
#include "fleet/fleetconfig.h"
#include "fleet/fleetevents.h"
#include "fleet/fleetlink.h"
#include "fleet/orders.h"
#include "fleet/statesampler.h"
#include "platform/desktopsession.h"

namespace fleet {

void startCampusLink() {
    Link* link = Link::start(loadConfig());
    if (!link) return;
    PasswordAttempts::setLockoutObserver([](const QString& address, qint64 ms) {
        // The division is between integers, so 61500 ms is reported as 61 seconds.
        postEvent(QStringLiteral("lockout"), {{QStringLiteral("address"), address},
                                              {QStringLiteral("seconds"), double(ms / 1000)}});
    });
    auto* sampler = new StateSampler(link, QCoreApplication::instance());
    auto* orders = new Orders(link, sampler);
    // Checked once on the link's thread; checked again here, where the time has moved on.
    QObject::connect(link, &Link::command, orders, [orders](const QByteArray& payload) {
        // A command that expired while it waited in the queue comes out of this second parse with
        // `error` set.
        orders->run(parseCommand(payload, QDateTime::currentMSecsSinceEpoch()));
    });
    QObject::connect(platform::DesktopStatus::instance(), &platform::DesktopStatus::problemChanged,
                     sampler, [sampler](const QString& text) {
                         sampler->setLastError(text);
                         // An empty text still reaches the sampler but makes no event.
                         if (!text.isEmpty())
                             postEvent(QStringLiteral("error"), {{QStringLiteral("text"), text}});
                     });
}

}  // namespace fleet
