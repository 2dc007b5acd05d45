/*
 * Runs a Python update service as a child process and makes signing keys with the openssl command,
 * so tests can exercise the updater without outside servers. Tests and service share a temporary
 * state folder: answers, files and cut instructions are written there for the service, and its
 * request logs are read back from it. The port comes once, over the child's standard output, and
 * every address is built from it, so the constructor has to finish first. Replies reach the client
 * only while the event loop runs, which the waiting helper takes care of.
 */
#include "updatefixture.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QThread>

namespace {
// Creates missing parent folders, as names like "files/app.deb" need, and truncates, so a shorter
// text leaves no tail of the old one.
void writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(data);
}

QByteArray runOpenssl(const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    p.start(QStringLiteral("openssl"), args);
    p.waitForStarted();
    p.write(input);
    // Sends end-of-file, without which a command reading standard input would wait for more until
    // the timeout.
    p.closeWriteChannel();
    p.waitForFinished(60000);
    return p.readAllStandardOutput();
}
}  // namespace

UpdateService::UpdateService() {
    // Errors from the script go to the test's own output and stay out of standard output, where
    // the port number is expected.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral(UPDATE_SERVICE_SCRIPT), state.path()});
    QDeadlineTimer deadline(20000);
    // Waits for a whole line, so a port that arrives in pieces is not read half. If none comes
    // within 20 seconds, the empty line converts to port 0.
    while (!process.canReadLine() && !deadline.hasExpired())
        process.waitForReadyRead(200);
    port = process.readLine().trimmed().toInt();
}

UpdateService::~UpdateService() {
    // The process is ended before the members go, so the state folder is not removed under a
    // running service.
    process.kill();
    process.waitForFinished(5000);
}

QString UpdateService::endpoint() const {
    return QStringLiteral("http://127.0.0.1:%1/app/help/upload/WindowsTavoraUpdate.php").arg(port);
}

// The last two values go in through one arg() call, which replaces both in a single pass; a "%3"
// inside one of them is not taken for a placeholder.
QString UpdateService::fileUrl(const QString& name, bool ranged) const {
    return QStringLiteral("http://127.0.0.1:%1/%2/%3")
        .arg(port)
        .arg(ranged ? QStringLiteral("ranged") : QStringLiteral("plain"), name);
}

void UpdateService::setAnswer(const QJsonObject& answer) const {
    setRawAnswer(QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

// Takes bytes as they are, so a test can also serve text that is not valid JSON.
void UpdateService::setRawAnswer(const QByteArray& answer) const {
    writeFile(state.filePath(QStringLiteral("answer.json")), answer);
}

void UpdateService::addFile(const QString& name, const QByteArray& data) const {
    writeFile(state.filePath(QStringLiteral("files/") + name), data);
}

// The instruction is a small file named after the download: keeping 100 bytes without a stated
// length writes "100 nolength".
void UpdateService::cutNextGet(const QString& name, int keep, bool statedLength) const {
    writeFile(state.filePath(QStringLiteral("cut/") + name),
              QByteArray::number(keep) + (statedLength ? "" : " nolength"));
}

QList<QJsonObject> UpdateService::requests() const {
    QFile f(state.filePath(QStringLiteral("requests.log")));
    QList<QJsonObject> list;
    // No log file counts as no requests, not as an error.
    if (!f.open(QIODevice::ReadOnly)) return list;
    while (!f.atEnd())
        list.append(QJsonDocument::fromJson(f.readLine()).object());
    return list;
}

QStringList UpdateService::gets() const {
    QFile f(state.filePath(QStringLiteral("gets.log")));
    if (!f.open(QIODevice::ReadOnly)) return {};
    // Skipping empty parts drops the piece after the final newline, so the list size equals the
    // number of logged GETs.
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The kind is part of both file names, so keys of different kinds can share a folder. The private
// key has to be made first, because the public one is derived from its file.
SigningKey::SigningKey(const QString& dir, const QString& kind) : kind(kind) {
    privateFile = dir + QStringLiteral("/") + kind + QStringLiteral("-private.pem");
    publicFile = dir + QStringLiteral("/") + kind + QStringLiteral("-public.pem");
    if (kind == QLatin1String("ed25519"))
        runOpenssl({QStringLiteral("genpkey"), QStringLiteral("-algorithm"),
                    QStringLiteral("ed25519"), QStringLiteral("-out"), privateFile});
    else
        runOpenssl({QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("rsa"),
                    QStringLiteral("-pkeyopt"), QStringLiteral("rsa_keygen_bits:2048"),
                    QStringLiteral("-out"), privateFile});
    runOpenssl({QStringLiteral("pkey"), QStringLiteral("-in"), privateFile,
                QStringLiteral("-pubout"), QStringLiteral("-out"), publicFile});
}

QByteArray SigningKey::sign(const QByteArray& data) const {
    // Ed25519 signs the whole message at once: openssl wants it in a file.
    const QString message = privateFile + QStringLiteral(".message");
    writeFile(message, data);
    if (kind == QLatin1String("ed25519"))
        return runOpenssl({QStringLiteral("pkeyutl"), QStringLiteral("-sign"),
                           QStringLiteral("-rawin"), QStringLiteral("-inkey"), privateFile,
                           QStringLiteral("-in"), message});
    // Here the message is hashed with SHA-256 first and the digest signed with PSS padding; a salt
    // length of -1 means as long as the digest, 32 bytes.
    return runOpenssl({QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-sigopt"),
                       QStringLiteral("rsa_padding_mode:pss"), QStringLiteral("-sigopt"),
                       QStringLiteral("rsa_pss_saltlen:-1"), QStringLiteral("-sign"), privateFile,
                       message});
}

// The condition is tested before the deadline, so one that already holds returns true without
// running any events. The short sleep keeps the loop from using a full core while nothing is
// pending.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    return true;
}

QByteArray md5Hex(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}
