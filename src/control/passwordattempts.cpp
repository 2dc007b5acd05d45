/*
 * Works out how long a peer must wait before its next password check. A caller asks lockedForMs()
 * first and reports the result through recordFailure() or recordSuccess(). Failures feed a table
 * by address, a table by network key and a queue of recent times; the longest wait among them
 * counts. One mutex per instance guards all three, and the private helpers expect it to be held.
 */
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

qint64 PasswordAttempts::left(const Table& table, const QString& key, qint64 now) {
    auto it = table.constFind(key);
    if (it == table.cend()) return 0;
    return qMax<qint64>(it->lockedUntil - now, 0);
}

// recent is trimmed to 50 times, so its front is the 50th latest failure: if that came at 100000
// ms, checks wait until 700000. The 0 for a shorter queue cannot lengthen a caller's wait.
qint64 PasswordAttempts::budgetLockedUntil() const {
    if (int(recent.size()) < kBudgetFailures) return 0;
    return recent.front() + kBudgetWindowMs;
}

qint64 PasswordAttempts::lockedForMs(const PeerId& peer) {
    QMutexLocker lock(&mutex);
    const qint64 now = clock();
    qint64 result = left(addresses, peer.text(), now);
    if (!peer.isIPv4() && !peer.isLoopback())
        result = qMax(result, left(networks, peer.networkKey(), now));
    if (!peer.isLoopback()) result = qMax(result, budgetLockedUntil() - now);
    return qMax<qint64>(result, 0);
}

int PasswordAttempts::lockedForSeconds(const PeerId& peer) {
    // Rounding up keeps a short rest from being told as 0: 1 ms gives 1 s, 30000 ms gives 30 s.
    return int((lockedForMs(peer) + 999) / 1000);
}

qint64 PasswordAttempts::fail(Table& table, const QString& key, int threshold, qint64 now) {
    // Must come before the reference below is taken, which erasing or clearing could invalidate. A
    // key already present adds no entry, so it triggers no cleaning.
    if (!table.contains(key) && table.size() >= kMaxAddresses) forgetStale(table, now);
    Entry& entry = table[key];
    entry.lastSeen = now;
    if (++entry.failures < threshold) return 0;
    const qint64 length = entry.nextLockoutMs;
    entry.lockedUntil = now + length;
    // The count starts again but the doubled length stays, so lock-outs run 30, 60, 120 s and so
    // on; the eighth would be 3840 s and is held to 3600.
    entry.failures = 0;
    entry.nextLockoutMs = qMin(length * 2, kLongestLockoutMs);
    return length;
}

qint64 PasswordAttempts::recordFailure(const PeerId& peer) {
    QMutexLocker lock(&mutex);
    const qint64 now = clock();
    qint64 started = fail(addresses, peer.text(), kFailuresBeforeLockout, now);
    if (!peer.isIPv4() && !peer.isLoopback())
        started =
            qMax(started, fail(networks, peer.networkKey(), kNetworkFailuresBeforeLockout, now));
    if (!peer.isLoopback()) {
        recent.push_back(now);
        while (int(recent.size()) > kBudgetFailures)
            recent.pop_front();
        started = qMax(started, budgetLockedUntil() - now);
    }
    if (started > 0)
        if (PasswordAttempts::LockoutObserver observer = lockoutObserver.load())
            observer(peer.text(), started);
    return started;
}

void PasswordAttempts::recordSuccess(const PeerId& peer) {
    // The /64 and the receiver-wide count stay: one host knowing the password says
    // nothing about the guesses of its neighbours.
    QMutexLocker lock(&mutex);
    // Dropping the entry also brings the doubled length back to 30 s.
    addresses.remove(peer.text());
}

void PasswordAttempts::forgetStale(Table& table, qint64 now) {
    // Entries that are not locked out lose their count of failures first; if that is
    // not enough, the table starts again rather than growing without bound.
    for (auto it = table.begin(); it != table.end();) {
        if (it->lockedUntil <= now)
            it = table.erase(it);
        else
            ++it;
    }
    if (table.size() >= kMaxAddresses) table.clear();
}

namespace control {
bool sameSecret(const QString& a, const QString& b) {
    // Comparing digests makes the time independent of where the texts first differ.
    const QByteArray da = QCryptographicHash::hash(a.toUtf8(), QCryptographicHash::Sha256);
    const QByteArray db = QCryptographicHash::hash(b.toUtf8(), QCryptographicHash::Sha256);
    unsigned char diff = 0;
    // Both digests are 32 bytes, so one index fits both, and differences gather in diff without an
    // early exit.
    for (qsizetype i = 0; i < da.size(); ++i)
        diff |= static_cast<unsigned char>(da.at(i) ^ db.at(i));
    return diff == 0;
}
}  // namespace control
