/*
 * Turns a configured broker string into a BrokerAddress: the first rule that fails fills `problem`
 * and returns with `valid` still false, and a string that passes gets host, TLS choice and port.
 */
#include "fleet/brokeraddress.h"

#include <QHostAddress>
#include <QUrl>

namespace fleet {
namespace {
bool isLoopbackHost(const QString& host) {
    if (host == QLatin1String("localhost")) return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}
}  // namespace

BrokerAddress parseBroker(const QString& url) {
    BrokerAddress b;
    if (url.trimmed().isEmpty()) {
        b.problem = QStringLiteral("no broker");
        return b;
    }
    const QUrl u(url.trimmed(), QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    if (!u.isValid() || u.host().isEmpty() ||
        (scheme != QLatin1String("mqtts") && scheme != QLatin1String("mqtt"))) {
        b.problem = QStringLiteral("broker must be mqtts://host[:port]");
        return b;
    }
    b.host = u.host();
    b.tls = scheme == QLatin1String("mqtts");
    b.port = u.port(b.tls ? 8883 : 1883);
    if (!b.tls && !isLoopbackHost(b.host)) {
        b.problem = QStringLiteral("a broker outside this machine needs mqtts://");
        return b;
    }
    b.valid = b.port > 0 && b.port < 65536;
    if (!b.valid) b.problem = QStringLiteral("bad broker port");
    return b;
}

}  // namespace fleet
