#pragma once
// The share port's connection caps. A connection is counted from its accept to its
// end, first as an unfinished TLS handshake, then as an open connection; the two are
// capped apart so that idle handshakes never crowd out the connections that work.
// Handshakes are capped per address and per group (an IPv6 /64) and in all; when a
// cap is reached the oldest unfinished handshake of that address, group or port is
// dropped for the newcomer. Plain bookkeeping, share thread only.
#include <QHash>
#include <QString>
#include <QtGlobal>
#include <map>
#include <vector>

class ConnectionSlots {
public:
    struct Limits {
        int handshakesPerAddress;
        int handshakesPerGroup;
        int handshakes;
        int openPerAddress;
        int open;
    };
    explicit ConnectionSlots(Limits limits) : limits_(limits) {}

    // A new connection of `address` (in `group`) starts its handshake. Returns the
    // connections that must be dropped to make room; the caller drops them and
    // releases them.
    std::vector<quint64> beginHandshake(quint64 id, const QString& address, const QString& group);
    // The handshake finished: counted as open from now, or false (and released) when
    // the address or the port already has all the open connections it may.
    bool finishHandshake(quint64 id);
    // The connection ended; any number of times, for any id.
    void release(quint64 id);

    int handshakes() const { return handshakes_; }
    int open() const { return open_; }
    int openOf(const QString& address) const { return openPerAddress_.value(address); }

private:
    struct Entry {
        QString address;
        QString group;
        bool handshaking = true;
    };
    // The oldest (lowest id: ids grow) handshake of those matching `pick`, else 0.
    template <class Pick>
    quint64 oldestHandshake(Pick pick) const;
    static void drop(QHash<QString, int>& counts, const QString& key);

    Limits limits_;
    std::map<quint64, Entry> entries_;  // by id, so by age
    int handshakes_ = 0;
    QHash<QString, int> handshakesPerAddress_;
    QHash<QString, int> handshakesPerGroup_;
    QHash<QString, int> openPerAddress_;
    int open_ = 0;
};
