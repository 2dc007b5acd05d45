#pragma once
// Logged-in moderators: a random token per login, given to the browser as a cookie.
// A session ends after an idle time (12 h unless TAVORA_MODERATOR_IDLE_S says
// otherwise), at logout, and as soon as the receiver's password differs from the one
// it was opened with. At most kMaxSessionsPerAddress per peer address (a new login
// from it pushes out its own least recently used one) and kMaxSessions in all: when
// every one is live, a login from an address holding none is refused, so logging in
// again and again from elsewhere never pushes out the teacher. The clock is injectable
// for tests; one thread at a time (the share thread).
#include <QByteArray>
#include <QHash>
#include <functional>

namespace moderation {

class Sessions {
public:
    using Clock = std::function<qint64()>;  // milliseconds, monotonic
    static constexpr int kMaxSessions = 16;
    static constexpr int kMaxSessionsPerAddress = 4;
    static constexpr qint64 kDefaultIdleMs = 12LL * 3600 * 1000;

    explicit Sessions(Clock clock, qint64 idleMs = idleFromEnvironment());

    // A new session for a moderator at `peer` (its whole address) who proved `password`
    // (empty: none is set); empty when all sessions are taken by other addresses.
    QByteArray open(const QString& password, const QString& peer);
    // Whether `token` names a live session for the current `password`; refreshes its
    // idle time. An expired or outdated session is forgotten.
    bool check(const QByteArray& token, const QString& password);
    // The same without refreshing (a live view watching is not a moderator acting).
    bool valid(const QByteArray& token, const QString& password);
    void close(const QByteArray& token);
    int count() const { return int(sessions_.size()); }

    static qint64 idleFromEnvironment();

private:
    bool lookup(const QByteArray& token, const QString& password, bool refresh);
    void forgetEnded(const QString& password);
    struct Entry {
        QByteArray passwordDigest;
        qint64 lastUsed = 0;
        QString peer;
    };
    Clock clock_;
    qint64 idleMs_;
    QHash<QByteArray, Entry> sessions_;
};

}  // namespace moderation
