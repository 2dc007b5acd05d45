/*
 * Runs the commands found in one received chunk. handleMessage wraps the socket in a context,
 * dispatch parses the bytes and looks each keyword up in the table filled by the constructor, and
 * commands outside the open list run only for a peer that passed the current password. The
 * per-peer tables are keyed by address text, so all connections from one address share their
 * verification and base URL.
 */
#include "control/TavoraMessageHandler.h"

#include <QTcpSocket>

#include "app/config.h"
#include "app/settings.h"
#include "app/tavoramanager.h"
#include "control/chunkparser.h"

TavoraMessageHandler::TavoraMessageHandler(QObject* parent)
    : tcprequesthandler(parent),
      m_manager(tavoramanager::instance()),
      attempts([] { return qint64(settings::tickCountMs()); }) {
    control::addConnectionCommands(commands);
    control::addSettingsCommands(commands);
    control::addInputCommands(commands);
    control::addMediaCommands(commands);
}

// CHECKPASSWORD has to be in this list, or no peer could ever pass the gate. The match is
// case-sensitive.
bool TavoraMessageHandler::isOpenCommand(const QString& keyword) {
    static const QStringList open = {
        QStringLiteral("HeartBeat"),      QStringLiteral("sayHello"),
        QStringLiteral("auth"),           QStringLiteral("GETPASSWORDCONFIG"),
        QStringLiteral("IsHavePassWord"), QStringLiteral("CHECKPASSWORD"),
        QStringLiteral("getServerName"),  QStringLiteral("getServerNetwork")};
    return open.contains(keyword);
}

void TavoraMessageHandler::handleMessage(QTcpSocket* socket, QByteArray data) {
    CommandContext context;
    context.socket = socket;
    context.peer = socket->peerAddress().toString();
    // Captures the raw socket pointer, so the context must not be used after the socket is gone.
    // The flush hands the reply to the system now instead of at the next turn of the event loop.
    context.write = [socket](const QByteArray& bytes) {
        socket->write(bytes);
        socket->flush();
    };
    dispatch(context, data);
}

void TavoraMessageHandler::dispatch(const CommandContext& context, const QByteArray& data) {
    const QMap<QString, QString> pairs = control::parseChunk(data);
    // Sorted keyword order, not arrival order: in one chunk CHECKPASSWORD runs before KEYEVENT,
    // which then already passes the gate, while AIRCLICKEVENT sorts earlier and is still dropped.
    for (auto it = pairs.cbegin(); it != pairs.cend(); ++it) {
        auto command = commands.constFind(it.key());
        if (command == commands.cend()) continue;  // recognised but without an action
        if (!isOpenCommand(it.key())) {
            // Read anew for each gated command, so a changed password counts from the next command
            // on.
            const QString password = settings::devicePassword();
            if (!password.isEmpty() && !isVerified(context.peer, password)) {
                TAVORA_LOG("%s dropped: %s has not passed the password check", qPrintable(it.key()),
                           qPrintable(context.peer));
                continue;
            }
        }
        // Trimming removes the blank that the parser leaves after the last argument word.
        command.value()(*this, context, it.value().trimmed());
    }
}

QString TavoraMessageHandler::baseUrl(const QString& peer) const {
    QMutexLocker lock(&mutex);
    return baseUrls.value(peer);
}

void TavoraMessageHandler::setBaseUrl(const QString& peer, const QString& url) {
    QMutexLocker lock(&mutex);
    baseUrls.insert(peer, url);
}

void TavoraMessageHandler::markVerified(const QString& peer, const QString& password) {
    QMutexLocker lock(&mutex);
    verifiedPeers.insert(peer, password);
}

// Compares with the password the peer passed, not just its presence: a peer verified with "a" is
// no longer verified once the password is "b".
bool TavoraMessageHandler::isVerified(const QString& peer, const QString& password) const {
    QMutexLocker lock(&mutex);
    auto it = verifiedPeers.constFind(peer);
    return it != verifiedPeers.cend() && it.value() == password;
}
