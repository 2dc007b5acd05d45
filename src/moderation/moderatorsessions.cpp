/*
 * Keeps the logged-in sessions in a hash from token to password digest, last use and peer address.
 * Nothing here is told when the password changes: the caller passes the current one with each
 * call, and a session whose digest differs is dropped when it is next looked up or when someone
 * logs in. Expiry works the same way, without a timer, so count() can include sessions that have
 * already ended.
 */
#include "moderation/moderatorsessions.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QString>

#include "control/passwordattempts.h"

namespace moderation {
namespace {
QByteArray digest(const QString& password) {
    return QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha256);
}
}  // namespace

Sessions::Sessions(Clock clock, qint64 idleMs) : clock_(std::move(clock)), idleMs_(idleMs) {}

qint64 Sessions::idleFromEnvironment() {
    bool ok = false;
    const qint64 seconds = qEnvironmentVariable("TAVORA_MODERATOR_IDLE_S").toLongLong(&ok);
    // Unset, unreadable, zero and negative values all give the default; "90" gives 90000 ms.
    return ok && seconds > 0 ? seconds * 1000 : kDefaultIdleMs;
}

void Sessions::forgetEnded(const QString& password) {
    const qint64 now = clock_();
    const QByteArray current = digest(password);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (it->passwordDigest != current || now - it->lastUsed > idleMs_)
            it = sessions_.erase(it);
        else
            ++it;
    }
}

QByteArray Sessions::open(const QString& password, const QString& peer) {
    // Ended sessions go first, so they neither use up places nor get picked as the oldest below.
    forgetEnded(password);
    const qint64 now = clock_();
    int own = 0;
    auto oldestOwn = sessions_.end();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        if (it->peer != peer) continue;
        ++own;
        if (oldestOwn == sessions_.end() || it->lastUsed < oldestOwn->lastUsed) oldestOwn = it;
    }
    // With all 16 places taken, an address holding two loses its older one and the total stays 16.
    // Both conditions imply own > 0, so oldestOwn points at a real entry.
    if (own >= kMaxSessionsPerAddress || (sessions_.size() >= kMaxSessions && own > 0))
        sessions_.erase(oldestOwn);
    else if (sessions_.size() >= kMaxSessions)
        return {};
    // Eight 32-bit words from the system's generator make 32 random bytes, 64 characters in hex.
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    const QByteArray token = QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex();
    sessions_.insert(token, Entry{digest(password), now, peer});
    return token;
}

bool Sessions::check(const QByteArray& token, const QString& password) {
    return lookup(token, password, true);
}

bool Sessions::valid(const QByteArray& token, const QString& password) {
    return lookup(token, password, false);
}

bool Sessions::lookup(const QByteArray& token, const QString& password, bool refresh) {
    auto it = sessions_.find(token);
    if (token.isEmpty() || it == sessions_.end()) return false;
    const qint64 now = clock_();
    // Compared by digest in constant time, like every password check here.
    const bool samePassword = control::sameSecret(QString::fromLatin1(it->passwordDigest.toHex()),
                                                  QString::fromLatin1(digest(password).toHex()));
    // A session idle for exactly idleMs_ is still live. An ended one is erased even when the
    // caller asked for no refresh.
    if (!samePassword || now - it->lastUsed > idleMs_) {
        sessions_.erase(it);
        return false;
    }
    if (refresh) it->lastUsed = now;
    return true;
}

void Sessions::close(const QByteArray& token) { sessions_.remove(token); }

}  // namespace moderation
