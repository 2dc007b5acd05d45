#pragma once
// The one builder of every URL a sender names (Openfile, its neighbour pictures,
// OpenImages, Savefile). Senders that announced their file service with "auth" give
// paths on it: scheme, host (the sender's own address) and port are fixed here and no
// path text can change them. A sender without "auth" may give a whole http(s) URL, but
// not to this machine (its loopback, link-local or own addresses) nor to an
// unspecified, multicast or broadcast address - unless that is the sender's own
// address. What is handed on is a checked URL; its fully encoded text is what players
// and downloaders get. A host name is resolved once: the URL handed on names the
// checked address, and the name is pinned to it for Host and TLS (fetchpolicy). Pure
// functions apart from systemNetwork() and that pin.
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>

namespace peerurl {
// The sender's address as URLs name it (an IPv4-mapped address counts by its IPv4
// part); null when the text is no address.
QHostAddress peerAddress(const QString& peer);
// http://<sender>:<port> for the "auth" port word; empty unless the word is a number
// 1..65535 (digits only) and the sender's text an address.
QUrl fileServiceBase(const QString& peer, const QString& portWord);
// A path (with query and fragment, if any) on a base: it must start with "/" and hold
// no control characters. Null when refused; *why says why.
QUrl onBase(const QUrl& base, const QString& path, QString* why);
// A whole http(s) URL with a host and without user information. Null when refused.
QUrl whole(const QString& text, QString* why);
// Whether a whole URL may lead to a host with these addresses (see above).
bool hostAllowed(const QList<QHostAddress>& hostAddresses, const QHostAddress& peer,
                 const QList<QHostAddress>& ownAddresses, QString* why);

// What the builder asks of the machine; tests and fuzzers bring their own.
struct Network {
    std::function<QList<QHostAddress>(const QString& host)> resolve;  // names only
    QList<QHostAddress> ownAddresses;
};
// Name lookup by the system resolver and this machine's interface addresses.
Network systemNetwork();

// The checked URL for what a sender names: `base` is its "auth" base ("" for none),
// `path` the command's word. Null when refused; *why says why.
QUrl build(const QString& peer, const QString& base, const QString& path, const Network& network,
           QString* why);
// The text handed on to players and downloaders.
inline QString handedOn(const QUrl& url) { return url.toString(QUrl::FullyEncoded); }
}  // namespace peerurl
