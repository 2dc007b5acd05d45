#pragma once
// The control server's request handler: parses each chunk into keyword/argument
// pairs, runs them in keyword order behind the password gate, and answers on the
// same socket. One object serves every connection thread at once.
#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>
#include <functional>

#include "control/passwordattempts.h"
#include "control/tcprequesthandler.h"

class QTcpSocket;
class tavoramanager;

// What a command sees of its connection.
struct CommandContext {
    QTcpSocket* socket = nullptr;                  // null when fed without a connection (fuzzing)
    QString peer;                                  // the peer's address text
    std::function<void(const QByteArray&)> write;  // one write, then a flush
    void reply(const QByteArray& bytes) const {
        if (write) write(bytes);
    }
};

class TavoraMessageHandler : public tcprequesthandler {
    Q_OBJECT
public:
    using Command =
        std::function<void(TavoraMessageHandler&, const CommandContext&, const QString&)>;

    explicit TavoraMessageHandler(QObject* parent = nullptr);

    void handleMessage(QTcpSocket* socket, QByteArray data) override;
    // Parses and runs one chunk for the given connection.
    void dispatch(const CommandContext& context, const QByteArray& data);

    tavoramanager* manager() const { return m_manager; }
    // Base URL of the sender's file service ("" when it announced none).
    QString baseUrl(const QString& peer) const;
    void setBaseUrl(const QString& peer, const QString& url);
    void markVerified(const QString& peer, const QString& password);
    bool isVerified(const QString& peer, const QString& password) const;

    // Failed CHECKPASSWORD attempts per sender address and their lock-outs.
    PasswordAttempts& passwordAttempts() { return attempts; }

    // Keywords that run without a passed password check.
    static bool isOpenCommand(const QString& keyword);

private:
    QHash<QString, Command> commands;  // built in the constructor, read-only afterwards
    mutable QMutex mutex;              // guards the two tables below
    QHash<QString, QString> baseUrls;
    QHash<QString, QString> verifiedPeers;  // peer -> password it was checked against
    tavoramanager* m_manager;
    PasswordAttempts attempts;
};

namespace control {
using CommandTable = QHash<QString, TavoraMessageHandler::Command>;
void addConnectionCommands(CommandTable& table);
void addSettingsCommands(CommandTable& table);
void addInputCommands(CommandTable& table);
void addMediaCommands(CommandTable& table);
}  // namespace control
