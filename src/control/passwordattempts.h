#pragma once
// Failed password checks per sender address: after kFailuresBeforeLockout failures in a
// row an address is locked out for 30 s, twice as long for each lock-out that follows
// without a success in between. Thread-safe; the clock is injectable for tests.
#include <QHash>
#include <QMutex>
#include <QString>
#include <functional>

class PasswordAttempts {
public:
    using Clock = std::function<qint64()>;  // milliseconds, monotonic
    static constexpr int kFailuresBeforeLockout = 5;
    static constexpr qint64 kFirstLockoutMs = 30000;
    static constexpr qint64 kLongestLockoutMs = 3600000;
    static constexpr int kMaxAddresses = 4096;
    // Told of every lock-out that begins, in any instance (address, length in ms); set
    // once at start-up, before any check. Called with the instance's lock held: it must
    // only hand the news on.
    using LockoutObserver = void (*)(const QString& address, qint64 ms);
    static void setLockoutObserver(LockoutObserver observer);

    explicit PasswordAttempts(Clock clock);

    // Milliseconds left of the address's lock-out, 0 when it may check now.
    qint64 lockedForMs(const QString& address);
    // Records a failure; returns the length of the lock-out it started, else 0.
    qint64 recordFailure(const QString& address);
    void recordSuccess(const QString& address);

private:
    struct Entry {
        int failures = 0;
        qint64 lockedUntil = 0;
        qint64 nextLockoutMs = kFirstLockoutMs;
        qint64 lastSeen = 0;
    };
    void forgetStale(qint64 now);

    Clock clock;
    QMutex mutex;
    QHash<QString, Entry> entries;
};

namespace control {
// Equality of two secrets in a time that does not depend on where they differ.
bool sameSecret(const QString& a, const QString& b);
}  // namespace control
