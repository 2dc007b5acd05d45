// Greeting, file-service announcement and the password queries.
#include <spdlog/spdlog.h>
#include <QCoreApplication>

#include "app/config.h"
#include "app/settings.h"
#include "app/tavoramanager.h"
#include "control/TavoraMessageHandler.h"
#include "control/peerurl.h"
#include "presentation/client_window_manager.h"

namespace control {
namespace {
// Handles a sender's greeting, the port of its file service and its questions about the device
// password. addConnectionCommands enters these functions in the keyword table; they keep no state
// of their own and leave results in the shared TavoraMessageHandler, filed under the peer's
// address. A result thus belongs to the address, not to one connection.
void heartBeat(TavoraMessageHandler&, const CommandContext&, const QString&) {}

void sayHello(TavoraMessageHandler& handler, const CommandContext&, const QString& value) {
    if (!value.isEmpty()) emit handler.manager()->Hello(value);
}

void auth(TavoraMessageHandler& handler, const CommandContext& context, const QString& value) {
    const QStringList words = value.split(QLatin1Char(' '));
    QString url;
    // Needs at least three words, of which only the second is used: "a 8080 b" offers 8080, while
    // "a 8080" leaves url empty.
    if (words.size() > 2) {
        // Only a port: the base's scheme and host are the sender's own address.
        url = peerurl::fileServiceBase(context.peer, words.at(1)).toString();
        if (url.isEmpty())
            TAVORA_LOG("auth from %s: port word %s refused, no file service",
                       qPrintable(context.peer), qPrintable(words.at(1).left(100)));
    }
    // Runs in the failing cases too, handing on an empty url, which stands for no file service.
    handler.setBaseUrl(context.peer, url);
}

void getPasswordConfig(TavoraMessageHandler&, const CommandContext& context, const QString& value) {
    TAVORA_LOG("%s\n", qPrintable(value));
    // Without a password the sender gets no reply at all, only the log line is written;
    // IsHavePassWord answers in both cases.
    if (settings::devicePassword().isEmpty()) {
        TAVORA_LOG("password is not configed\n");
        return;
    }
    context.reply(QByteArrayLiteral("configed password\r\n\r\n"));
}

void checkPassword(TavoraMessageHandler& handler, const CommandContext& context,
                   const QString& value) {
    // Guessing is slowed down per address: after repeated failures its checks are
    // refused for a while without looking at the password.
    PasswordAttempts& attempts = handler.passwordAttempts();
    // Returns before recordFailure, so checks made during a lock-out are not counted here. The
    // reply is the same as for a wrong password.
    if (attempts.lockedForMs(context.peer) > 0) {
        context.reply(QByteArrayLiteral("check falied\r\n\r\n"));
        return;
    }
    const QString stored = settings::devicePassword();
    QString expected = stored;
    // Dashes are removed from the expected copy only: a stored "123-456" is matched by "123456",
    // not by "123-456". The untouched stored text is what markVerified and passwordPassed receive.
    expected.remove(QLatin1Char('-'));
    if (sameSecret(expected, value)) {
        attempts.recordSuccess(context.peer);
        handler.markVerified(context.peer, stored);
        // Its mirroring may show without waiting for the moderator.
        client_window_manager::instance()->passwordPassed(context.peer, stored);
        context.reply(QByteArrayLiteral("check success\r\n\r\n"));
    } else {
        // Non-zero means a lock-out, in milliseconds, hence the division: 60000 is logged as 60 s.
        // Other failures are answered without a log line here.
        if (const qint64 lockout = attempts.recordFailure(context.peer)) {
            TAVORA_LOG("CHECKPASSWORD: %d failed checks from %s, its checks are refused for %lld s",
                       PasswordAttempts::kFailuresBeforeLockout, qPrintable(context.peer),
                       (long long)(lockout / 1000));
            spdlog::warn("password checks from {} refused for {} s after {} failures",
                         context.peer.toStdString(), lockout / 1000,
                         PasswordAttempts::kFailuresBeforeLockout);
        }
        context.reply(QByteArrayLiteral("check falied\r\n\r\n"));
    }
}

void isHavePassword(TavoraMessageHandler&, const CommandContext& context, const QString&) {
    context.reply(settings::devicePassword().isEmpty() ? QByteArrayLiteral("false \r\n\r\n")
                                                       : QByteArrayLiteral("true \r\n\r\n"));
}
}  // namespace

// Keywords are matched with their exact case, and inserting one already in the table replaces its
// command.
void addConnectionCommands(CommandTable& table) {
    table.insert(QStringLiteral("HeartBeat"), heartBeat);
    table.insert(QStringLiteral("sayHello"), sayHello);
    table.insert(QStringLiteral("auth"), auth);
    table.insert(QStringLiteral("GETPASSWORDCONFIG"), getPasswordConfig);
    table.insert(QStringLiteral("CHECKPASSWORD"), checkPassword);
    table.insert(QStringLiteral("IsHavePassWord"), isHavePassword);
}
}  // namespace control
