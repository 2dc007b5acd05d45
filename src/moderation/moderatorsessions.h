#pragma once
// Logged-in moderators: a random token per login, given to the browser as a cookie.
// A session ends after an idle time (12 h unless TAVORA_MODERATOR_IDLE_S says
// otherwise), at logout, and as soon as the receiver's password differs from the one
// it was opened with. At most kMaxSessions; a new login pushes out the least recently
// used. The clock is injectable for tests; one thread at a time (the share thread).
#include <QByteArray>
#include <QHash>
#include <functional>

namespace moderation {

class Sessions {
public:
    using Clock = std::function<qint64()>;  // milliseconds, monotonic
    static constexpr int kMaxSessions = 16;
    static constexpr qint64 kDefaultIdleMs = 12LL * 3600 * 1000;

    explicit Sessions(Clock clock, qint64 idleMs = idleFromEnvironment());

    // A new session for a moderator who proved `password` (empty: none is set).
    QByteArray open(const QString& password);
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
    struct Entry {
        QByteArray passwordDigest;
        qint64 lastUsed = 0;
    };
    Clock clock_;
    qint64 idleMs_;
    QHash<QByteArray, Entry> sessions_;
};

}  // namespace moderation
