/*
 * Turns the words of a sender into a checked URL, or a null one with the reason in *why. build()
 * takes one of two routes. With a base, onBase() puts the path behind the base's own scheme, host
 * and port. Without one, whole() parses the text, a host name is looked up, hostAllowed() judges
 * the addresses and a named host is replaced by the first of them. Both routes encode the URL and
 * parse it again, refusing it if host or port changed.
 */
#include "control/peerurl.h"

#include <QHostInfo>
#include <QNetworkInterface>

#include "presentation/utils/fetchpolicy.h"

namespace peerurl {
namespace {
bool hasControlCharacters(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return true;
    return false;
}

QHostAddress normalised(const QHostAddress& address) {
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4) : address;
}

void say(QString* why, const QString& text) {
    if (why) *why = text;
}

// Addresses a sender may not point the receiver at.
bool forbidden(const QHostAddress& a, const QList<QHostAddress>& own) {
    static const QPair<QHostAddress, int> thisNetwork =
        QHostAddress::parseSubnet(QStringLiteral("0.0.0.0/8"));
    if (a.isLoopback() || a.isLinkLocal() || a.isMulticast() || a.isBroadcast()) return true;
    if (a == QHostAddress(QHostAddress::AnyIPv6) || a.isInSubnet(thisNetwork)) return true;
    // hostAllowed() passes a in normalised form, so this machine's addresses need the same form to
    // match.
    for (const QHostAddress& mine : own)
        if (normalised(mine) == a) return true;
    return false;
}
}  // namespace

QHostAddress peerAddress(const QString& peer) {
    QHostAddress address;
    if (!address.setAddress(peer)) return {};
    return normalised(address);
}

QUrl fileServiceBase(const QString& peer, const QString& portWord) {
    const QHostAddress address = peerAddress(peer);
    // At most five characters keep toInt() from overflowing; 65536 still gets past this line and
    // is refused by the range check below.
    if (address.isNull() || portWord.isEmpty() || portWord.size() > 5) return {};
    for (const QChar c : portWord)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return {};
    const int port = portWord.toInt();
    if (port < 1 || port > 65535) return {};
    QUrl base;
    base.setScheme(QStringLiteral("http"));
    base.setHost(address.toString());
    base.setPort(port);
    return base.isValid() ? base : QUrl();
}

QUrl onBase(const QUrl& base, const QString& path, QString* why) {
    // port() is -1 when a URL names none, so the base needs an explicit port.
    if (!fetchpolicy::fetchable(base) || base.port() < 1) {
        say(why, QStringLiteral("no file service"));
        return {};
    }
    if (!path.startsWith(QLatin1Char('/'))) {
        say(why, QStringLiteral("not a path"));
        return {};
    }
    if (hasControlCharacters(path)) {
        say(why, QStringLiteral("control characters"));
        return {};
    }
    // Split as a URL parser would after the authority, but the authority is ours.
    QString rest = path;
    QString fragment, query;
    bool hasFragment = false, hasQuery = false;
    // The fragment is cut off first because a ? behind the # belongs to it: /a#b?c is path /a with
    // fragment b?c and no query.
    if (const qsizetype hash = rest.indexOf(QLatin1Char('#')); hash >= 0) {
        fragment = rest.mid(hash + 1);
        rest.truncate(hash);
        hasFragment = true;
    }
    if (const qsizetype mark = rest.indexOf(QLatin1Char('?')); mark >= 0) {
        query = rest.mid(mark + 1);
        rest.truncate(mark);
        hasQuery = true;
    }
    QUrl url;
    url.setScheme(base.scheme());
    url.setHost(base.host());
    url.setPort(base.port());
    url.setPath(rest, QUrl::TolerantMode);
    // The flags tell an empty query from none: /a? keeps its question mark, /a gets none.
    if (hasQuery) url.setQuery(query, QUrl::TolerantMode);
    if (hasFragment) url.setFragment(fragment, QUrl::TolerantMode);
    // The fully encoded text must read back as the same place.
    const QUrl again(url.toString(QUrl::FullyEncoded), QUrl::StrictMode);
    if (!url.isValid() || !again.isValid() || again.scheme() != base.scheme() ||
        again.host() != base.host() || again.port() != base.port() || !again.userInfo().isEmpty()) {
        say(why, QStringLiteral("not a path on the file service"));
        return {};
    }
    return url;
}

QUrl whole(const QString& text, QString* why) {
    if (hasControlCharacters(text)) {
        say(why, QStringLiteral("control characters"));
        return {};
    }
    const QUrl url(text, QUrl::TolerantMode);
    if (!fetchpolicy::fetchable(url)) {
        say(why, QStringLiteral("not an http(s) URL with a host"));
        return {};
    }
    // The tolerant parse may have repaired the text, so its encoded form must also pass a strict
    // parse and still name the same host and port.
    const QUrl again(url.toString(QUrl::FullyEncoded), QUrl::StrictMode);
    if (!again.isValid() || again.host() != url.host() || again.port() != url.port() ||
        !again.userInfo().isEmpty()) {
        say(why, QStringLiteral("ambiguous URL"));
        return {};
    }
    return url;
}

bool hostAllowed(const QList<QHostAddress>& hostAddresses, const QHostAddress& peer,
                 const QList<QHostAddress>& ownAddresses, QString* why) {
    if (hostAddresses.isEmpty()) {
        say(why, QStringLiteral("host not found"));
        return false;
    }
    const QHostAddress self = normalised(peer);
    for (const QHostAddress& address : hostAddresses) {
        const QHostAddress a = normalised(address);
        if (!self.isNull() && a == self) continue;
        if (a.isNull() || forbidden(a, ownAddresses)) {
            say(why, QStringLiteral("host %1 is not the sender's to name").arg(a.toString()));
            return false;
        }
    }
    return true;
}

Network systemNetwork() {
    Network network;
    // fromName() blocks until the lookup ends; a failed one gives an empty list, which
    // hostAllowed() refuses as "host not found".
    network.resolve = [](const QString& host) { return QHostInfo::fromName(host).addresses(); };
    network.ownAddresses = QNetworkInterface::allAddresses();
    return network;
}

QUrl build(const QString& peer, const QString& base, const QString& path, const Network& network,
           QString* why) {
    if (!base.isEmpty()) return onBase(QUrl(base, QUrl::StrictMode), path, why);
    const QUrl url = whole(path, why);
    if (url.isEmpty()) return {};
    QList<QHostAddress> addresses;
    QHostAddress literal;
    // An address needs no lookup. For a name, literal stays null, which decides further down that
    // the URL is pinned.
    if (literal.setAddress(url.host())) {
        addresses.append(literal);
    } else if (network.resolve) {
        addresses = network.resolve(url.host());
    }
    if (!hostAllowed(addresses, peerAddress(peer), network.ownAddresses, why)) return {};
    if (!literal.isNull()) return url;
    // Whoever fetches connects to the address checked here, not to a second answer.
    QUrl pinned = url;
    // hostAllowed() has refused an empty list, so first() exists, and it was checked along with
    // the rest.
    pinned.setHost(normalised(addresses.first()).toString());
    fetchpolicy::pinHostName(pinned, url.host());
    return pinned;
}
}  // namespace peerurl
