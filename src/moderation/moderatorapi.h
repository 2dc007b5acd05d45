#pragma once
// The moderator's side of the share port (share thread): the page's files, the JSON
// interface under /api/ and the live WebSocket /api/live. Every request but the
// page's files needs a session (see Sessions); every state-changing one also a
// same-site Origin. Password checks count with the control protocol's lock-out.
#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QTimer>

#include "moderation/moderatorrequest.h"
#include "moderation/moderatorsessions.h"
#include "moderation/processusage.h"

class PasswordAttempts;
class QWebSocket;

namespace moderation {

class ModeratorApi : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxLive = 8;               // live sockets, all moderators
    static constexpr int kRequestsPerSecond = 20;    // per address
    static constexpr int kMaxLiveBacklog = 1 << 20;  // bytes unsent before a push is skipped
    static constexpr int kPushMs = 1000;
    static constexpr int kDigestChecksPerSecond = 4;  // moderator password checks, all peers

    ModeratorApi(PasswordAttempts* attempts, QObject* parent = nullptr);

    // The whole response to a complete request from `ip` that reached `port`.
    QByteArray handle(const Request& request, const QString& ip, int port);
    // Takes a WebSocket opened on /api/live: kept when its session and origin are
    // good, else closed.
    void addLive(QWebSocket* socket, const QString& ip, int port);

    Sessions& sessions() { return sessions_; }

private:
    struct Reply {
        Reply(int s, QJsonObject b, QByteArray c = {})
            : status(s), body(std::move(b)), cookie(std::move(c)) {}
        int status;
        QJsonObject body;
        QByteArray cookie;  // a Set-Cookie value, when there is one
    };
    Reply route(const Request& request, const QString& ip, int port);
    Reply login(const QJsonObject& body, const QString& ip);
    bool authorised(const QByteArray& token, const QString& ip, bool refresh = true);
    bool rateExceeded(const QString& ip);
    bool digestChecksExceeded();
    void push();

    PasswordAttempts* attempts_;
    Sessions sessions_;
    struct Live {
        QWebSocket* socket;
        QByteArray token;
        QString ip;
    };
    QList<Live> live_;
    QTimer* pushTimer_;  // child, so that it moves to the share thread with this object
    int pushes_ = 0;
    ProcessUsage usage_;
    QHash<QString, QPair<qint64, int>> requests_;  // address -> (second, count)
    qint64 digestSecond_ = -1;
    int digestChecks_ = 0;
};

// The bytes of a moderator page file ("/moderate", "/moderate.js", "/moderate.css"),
// with its headers; 404 for anything else.
QByteArray pageFile(const QByteArray& path);

}  // namespace moderation
