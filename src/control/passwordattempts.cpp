#include "control/passwordattempts.h"

#include <QCryptographicHash>
#include <atomic>

namespace {
std::atomic<PasswordAttempts::LockoutObserver> lockoutObserver{nullptr};
}  // namespace

void PasswordAttempts::setLockoutObserver(LockoutObserver observer) {
    lockoutObserver.store(observer);
}

PasswordAttempts::PasswordAttempts(Clock c) : clock(std::move(c)) {}

qint64 PasswordAttempts::lockedForMs(const QString& address) {
    QMutexLocker lock(&mutex);
    auto it = entries.constFind(address);
    if (it == entries.cend()) return 0;
    const qint64 left = it->lockedUntil - clock();
    return left > 0 ? left : 0;
}

qint64 PasswordAttempts::recordFailure(const QString& address) {
    QMutexLocker lock(&mutex);
    const qint64 now = clock();
    if (!entries.contains(address) && entries.size() >= kMaxAddresses) forgetStale(now);
    Entry& entry = entries[address];
    entry.lastSeen = now;
    if (++entry.failures < kFailuresBeforeLockout) return 0;
    const qint64 length = entry.nextLockoutMs;
    entry.lockedUntil = now + length;
    entry.failures = 0;
    entry.nextLockoutMs = qMin(length * 2, kLongestLockoutMs);
    if (PasswordAttempts::LockoutObserver observer = lockoutObserver.load())
        observer(address, length);
    return length;
}

void PasswordAttempts::recordSuccess(const QString& address) {
    QMutexLocker lock(&mutex);
    entries.remove(address);
}

void PasswordAttempts::forgetStale(qint64 now) {
    // Addresses that are not locked out lose their count of failures first; if that is
    // not enough, the table starts again rather than growing without bound.
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->lockedUntil <= now)
            it = entries.erase(it);
        else
            ++it;
    }
    if (entries.size() >= kMaxAddresses) entries.clear();
}

namespace control {
bool sameSecret(const QString& a, const QString& b) {
    // Comparing digests makes the time independent of where the texts first differ.
    const QByteArray da = QCryptographicHash::hash(a.toUtf8(), QCryptographicHash::Sha256);
    const QByteArray db = QCryptographicHash::hash(b.toUtf8(), QCryptographicHash::Sha256);
    unsigned char diff = 0;
    for (qsizetype i = 0; i < da.size(); ++i)
        diff |= static_cast<unsigned char>(da.at(i) ^ db.at(i));
    return diff == 0;
}
}  // namespace control
