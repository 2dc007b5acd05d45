#include "app/peerid.h"

namespace {
bool isV4Mapped(const Q_IPV6ADDR& a) {
    for (int i = 0; i < 10; ++i)
        if (a[i] != 0) return false;
    return a[10] == 0xff && a[11] == 0xff;
}
}  // namespace

PeerId::PeerId(const QHostAddress& address) {
    if (address.isNull()) return;
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        if (isV4Mapped(bytes)) {
            // A dual-stack socket reports IPv4 senders this way; they are the IPv4 host.
            const quint32 v4 = (quint32(bytes[12]) << 24) | (quint32(bytes[13]) << 16) |
                               (quint32(bytes[14]) << 8) | quint32(bytes[15]);
            address_ = QHostAddress(v4);
        } else {
            address_ = address;
        }
    } else {
        address_ = address;
    }
    text_ = address_.toString();
}

PeerId PeerId::fromText(const QString& text) {
    QString plain = text.trimmed();
    if (plain.startsWith(QLatin1Char('[')) && plain.endsWith(QLatin1Char(']')))
        plain = plain.mid(1, plain.size() - 2);
    QHostAddress address;
    if (!address.setAddress(plain)) return {};
    // Only the dotted quad a socket gives: "10.1" or "010.0.0.1" are not a peer's text.
    if (address.protocol() == QAbstractSocket::IPv4Protocol && address.toString() != plain)
        return {};
    return PeerId(address);
}

bool PeerId::isLoopback() const {
    if (isNull()) return false;
    if (isIPv4()) return (address_.toIPv4Address() >> 24) == 127;
    const Q_IPV6ADDR a = address_.toIPv6Address();
    for (int i = 0; i < 15; ++i)
        if (a[i] != 0) return false;
    return a[15] == 1;
}

QString PeerId::networkKey() const {
    if (isNull() || isIPv4()) return text_;
    Q_IPV6ADDR a = address_.toIPv6Address();
    for (int i = 8; i < 16; ++i)
        a[i] = 0;
    QHostAddress prefix(a);
    QString key = prefix.toString() + QStringLiteral("/64");
    // Link-local /64s of different interfaces are different networks.
    if (!address_.scopeId().isEmpty()) key += QLatin1Char('%') + address_.scopeId();
    return key;
}
