#pragma once
// Failed password checks, counted so that hopping between addresses does not help a
// guesser. Per address: after kFailuresBeforeLockout failures in a row the address is
// locked out for 30 s, twice as long for each lock-out that follows without a success
// in between. Per IPv6 /64 (a host may use any address of its /64): the same after
// kNetworkFailuresBeforeLockout failures, a higher count because one /64 may hold a
// whole room. Receiver-wide: after kBudgetFailures failures within kBudgetWindowMs from
// anywhere, every check is refused until the oldest of them leaves the window. The PC's
// own loopback (::1 too, though its /64 is that of ::a.b.c.d) neither spends nor is
// held by the /64 and receiver-wide counts. Thread-safe; the
// clock is injectable for tests.
#include <QHash>
#include <QMutex>
#include <QString>
#include <deque>
#include <functional>

#include "app/peerid.h"

class PasswordAttempts {
public:
    using Clock = std::function<qint64()>;  // milliseconds, monotonic
    static constexpr int kFailuresBeforeLockout = 5;
    static constexpr int kNetworkFailuresBeforeLockout = 20;
    static constexpr int kBudgetFailures = 50;
    static constexpr qint64 kBudgetWindowMs = 10 * 60 * 1000;
    static constexpr qint64 kFirstLockoutMs = 30000;
    static constexpr qint64 kLongestLockoutMs = 3600000;
    static constexpr int kMaxAddresses = 4096;
    // Told of every lock-out that begins, in any instance (address, length in ms); set
    // once at start-up, before any check. Called with the instance's lock held: it must
    // only hand the news on.
    using LockoutObserver = void (*)(const QString& address, qint64 ms);
    static void setLockoutObserver(LockoutObserver observer);

    explicit PasswordAttempts(Clock clock);

    // Milliseconds left of the peer's lock-out (its own, its /64's or the receiver's),
    // 0 when it may check now.
    qint64 lockedForMs(const PeerId& peer);
    // The same in whole seconds, rounded up, for answers that tell when to try again.
    int lockedForSeconds(const PeerId& peer);
    // Records a failure; returns the length of the lock-out it started, else 0.
    qint64 recordFailure(const PeerId& peer);
    void recordSuccess(const PeerId& peer);

    // Address text as the sockets give it (whole IPv6 text, dotted IPv4).
    qint64 lockedForMs(const QString& address) { return lockedForMs(PeerId::fromText(address)); }
    int lockedForSeconds(const QString& address) {
        return lockedForSeconds(PeerId::fromText(address));
    }
    qint64 recordFailure(const QString& address) {
        return recordFailure(PeerId::fromText(address));
    }
    void recordSuccess(const QString& address) { recordSuccess(PeerId::fromText(address)); }

private:
    struct Entry {
        int failures = 0;
        qint64 lockedUntil = 0;
        qint64 nextLockoutMs = kFirstLockoutMs;
        qint64 lastSeen = 0;
    };
    using Table = QHash<QString, Entry>;
    static qint64 fail(Table& table, const QString& key, int threshold, qint64 now);
    static qint64 left(const Table& table, const QString& key, qint64 now);
    static void forgetStale(Table& table, qint64 now);
    qint64 budgetLockedUntil() const;

    Clock clock;
    QMutex mutex;
    Table addresses;
    Table networks;             // IPv6 /64s only
    std::deque<qint64> recent;  // times of the latest failures, oldest first
};

namespace control {
// Equality of two secrets in a time that does not depend on where they differ.
bool sameSecret(const QString& a, const QString& b);
}  // namespace control
