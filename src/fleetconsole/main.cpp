// TavoraFleet: the campus console. A headless service that follows every room through
// the site's MQTT broker and serves the fleet page, its JSON interface and metrics over
// HTTPS. Secrets come from files, never from the command line.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QStandardPaths>

#include "browsershare/sharecertificate.h"
#include "fleetconsole/consoleapi.h"
#include "fleetconsole/feed.h"
#include "fleetconsole/history.h"
#include "fleetconsole/httpsserver.h"
#include "fleetconsole/roomtable.h"

namespace {
// Reads at most 1024 bytes and trims them, so the file's final newline does not become part of a
// password, nor do spaces at either end. An empty path or unreadable file gives an empty string,
// which the caller must judge.
QString firstLine(const QString& path) {
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readLine(1024)).trimmed();
}

// Reads at most 1 MiB. Failure gives no bytes, from which a null certificate or key results.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(1 << 20) : QByteArray();
}
}  // namespace

// Each setup failure ends with exit code 2 before the event loop starts. The order of the locals
// matters: they are destroyed in reverse, so the feed stops before the rooms and history that its
// messages reach.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // Needed before the data folder is chosen, because AppDataLocation contains the application
    // name.
    QCoreApplication::setApplicationName(QStringLiteral("TavoraFleet"));
    QCommandLineParser p;
    p.addHelpOption();
    // Registers an option and returns it for the later lookups. The value name, "value" unless
    // given, makes the option take an argument.
    const auto opt = [&p](const char* name, const char* help, const char* value = "value") {
        QCommandLineOption o(QString::fromLatin1(name), QString::fromLatin1(help),
                             QString::fromLatin1(value));
        p.addOption(o);
        return o;
    };
    const auto broker = opt("broker", "the broker, mqtts://host[:port]", "url");
    const auto ca = opt("ca", "the site's CA certificate (PEM)", "file");
    const auto user = opt("user", "the console's broker user name");
    const auto brokerPassword =
        opt("broker-password-file", "the console's broker password", "file");
    const auto adminPassword = opt("admin-password-file", "the admin password of the page", "file");
    const auto listen = opt("listen", "address to serve on (default 127.0.0.1)", "address");
    const auto port = opt("port", "HTTPS port (default 8443)", "port");
    const auto cert =
        opt("cert", "the page's certificate (PEM; default: a self-signed one)", "file");
    const auto key = opt("key", "its key (PEM)", "file");
    const auto data = opt("data", "folder for the usage history", "folder");
    p.process(app);

    console::FeedConfig feedConfig;
    feedConfig.broker = fleet::parseBroker(p.value(broker));
    if (!feedConfig.broker.valid) {
        qCritical("TavoraFleet: %s", qPrintable(feedConfig.broker.problem));
        return 2;
    }
    feedConfig.caFile = p.value(ca);
    feedConfig.user = p.value(user);
    feedConfig.password = firstLine(p.value(brokerPassword));
    const QString admin = firstLine(p.value(adminPassword));
    // Counted after trimming: 7 characters are refused, 8 pass. A missing file gives 0 and ends
    // here too, whereas an empty broker password is let through.
    if (admin.size() < 8) {
        qCritical(
            "TavoraFleet: an admin password of at least 8 characters is needed "
            "(--admin-password-file)");
        return 2;
    }
    share::Identity identity;
    if (p.isSet(cert)) {
        identity.certificate = QSslCertificate(readAll(p.value(cert)));
        // QSslKey has to be told the algorithm and is null when the PEM holds another kind, so EC
        // is tried first and RSA second. If neither fits, the key stays null.
        identity.key = QSslKey(readAll(p.value(key)), QSsl::Ec);
        if (identity.key.isNull()) identity.key = QSslKey(readAll(p.value(key)), QSsl::Rsa);
    } else {
        identity = share::createIdentity(share::currentNames(), QDateTime::currentDateTimeUtc());
    }
    if (identity.isNull()) {
        qCritical("TavoraFleet: no usable certificate and key");
        return 2;
    }
    const QString folder = p.isSet(data)
                               ? p.value(data)
                               : QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // SQLite creates the database file but not its folder. If the folder cannot be made, open()
    // below fails.
    QDir().mkpath(folder);
    console::History history;
    if (!history.open(folder + QStringLiteral("/usage.sqlite"))) return 2;
    console::RoomTable rooms;
    // Called from inside rooms.take(), so the database write happens on the main thread while the
    // message is handled.
    rooms.onShareStarted = [&history](const QString& room, qint64 atMs) {
        history.addShare(room, atMs);
    };
    console::Feed feed(feedConfig);
    QObject::connect(&feed, &console::Feed::message, &app,
                     [&rooms](const QByteArray& t, const QByteArray& m) {
                         // The time is when the console handles the message, by its own clock, not
                         // a time sent by the room.
                         rooms.take(t, m, QDateTime::currentMSecsSinceEpoch());
                     });
    const int httpsPort = p.isSet(port) ? p.value(port).toInt() : 8443;
    console::ConsoleApi api(rooms, feed, history, admin, httpsPort);
    // The handler runs on the main thread, as rooms.take() does, so requests and broker messages
    // never touch the table at once.
    console::HttpsServer server(
        identity.certificate, identity.key,
        [&api](const moderation::Request& r, const QString& peer) { return api.handle(r, peer); });
    const QHostAddress address(p.isSet(listen) ? p.value(listen) : QStringLiteral("127.0.0.1"));
    // Listening comes before the feed starts, so an occupied port ends the program before it
    // contacts the broker.
    if (!server.listen(address, quint16(httpsPort))) {
        qCritical("TavoraFleet: cannot serve on %s:%d", qPrintable(address.toString()), httpsPort);
        return 2;
    }
    if (!feed.start()) {
        qCritical("TavoraFleet: the broker client could not be set up (TLS files?)");
        return 2;
    }
    qInfo("TavoraFleet serving https://%s:%d/ for %s:%d", qPrintable(address.toString()), httpsPort,
          qPrintable(feedConfig.broker.host), feedConfig.broker.port);
    // The event loop drives both the sockets and the feed's queued calls; messages that arrived
    // earlier wait until it runs.
    return app.exec();
}
