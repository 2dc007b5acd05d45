#pragma once
// Who a network peer is. Tables of senders, password failures, caps and sessions key by
// this rather than by address text: the whole address counts (an IPv6 peer is never
// shortened to the digits after its last colon), an IPv4-mapped address (::ffff:a.b.c.d)
// is that IPv4 host, and only 127.0.0.0/8 and ::1 are the PC itself. The IPv4-compatible
// form ::a.b.c.d is an IPv6 address of its own, neither an IPv4 host nor loopback.
#include <QHostAddress>
#include <QString>

class PeerId {
public:
    PeerId() = default;
    explicit PeerId(const QHostAddress& address);
    // Address text as a socket or a log gives it; anything unparsable is a null peer.
    static PeerId fromText(const QString& text);

    bool isNull() const { return address_.isNull(); }
    bool isIPv4() const { return address_.protocol() == QAbstractSocket::IPv4Protocol; }
    // 127.0.0.0/8 or ::1: a program on the PC itself.
    bool isLoopback() const;
    QHostAddress address() const { return address_; }

    // The whole address for keys and logs: dotted for IPv4 (as senders and stored
    // files know it), full IPv6 text with its interface scope otherwise.
    QString text() const { return text_; }
    // The network a single host can hop around in: the IPv4 address itself, the /64
    // of an IPv6 address ("fd77::/64"), with the interface for link-local ones.
    QString networkKey() const;

    friend bool operator==(const PeerId& a, const PeerId& b) { return a.text_ == b.text_; }
    friend bool operator!=(const PeerId& a, const PeerId& b) { return !(a == b); }

private:
    QHostAddress address_;
    QString text_;
};

inline size_t qHash(const PeerId& peer, size_t seed = 0) { return qHash(peer.text(), seed); }
