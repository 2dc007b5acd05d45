// The builder of sender-named URLs on arbitrary text. Input: the sender's address,
// a newline, the "auth" port word (empty: no auth), a newline, the command's path.
// Beyond not crashing, what it builds must keep the rules: on a base, the sender's own
// scheme, host and port without user information; a whole URL http(s) with a host.
#include <QCoreApplication>
#include <cstdint>

#include "control/peerurl.h"
#include "presentation/utils/fetchpolicy.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication* app = new QCoreApplication(*argc, *argv);
    Q_UNUSED(app);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString peer = text.section(QLatin1Char('\n'), 0, 0);
    const QString port = text.section(QLatin1Char('\n'), 1, 1);
    const QString path = text.section(QLatin1Char('\n'), 2);
    peerurl::Network network;
    network.ownAddresses = {QHostAddress(QStringLiteral("127.0.0.1"))};
    // No lookups while fuzzing: every name resolves to one outside address.
    network.resolve = [](const QString&) {
        return QList<QHostAddress>{QHostAddress(QStringLiteral("203.0.113.7"))};
    };
    const QUrl base = peerurl::fileServiceBase(peer, port);
    QString why;
    const QUrl url = peerurl::build(peer, base.toString(), path, network, &why);
    if (url.isEmpty()) return 0;
    const QUrl handed(peerurl::handedOn(url), QUrl::StrictMode);
    if (!fetchpolicy::fetchable(handed)) __builtin_trap();
    if (!base.isEmpty() && (handed.host() != base.host() || handed.port() != base.port() ||
                            handed.scheme() != QLatin1String("http")))
        __builtin_trap();
    if (base.isEmpty()) {
        QHostAddress literal;
        if (literal.setAddress(handed.host()) && literal.isLoopback() &&
            literal != peerurl::peerAddress(peer))
            __builtin_trap();
    }
    return 0;
}
