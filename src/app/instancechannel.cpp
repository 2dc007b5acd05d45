#include "app/instancechannel.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <cerrno>

#include "app/config.h"
#include "app/singleinstance.h"

namespace tavora {
namespace {
constexpr char kSocketName[] = "raise";
constexpr char kRequest[] = "raise\n";
constexpr char kRaised[] = "raised\n";
constexpr char kDeclined[] = "declined\n";
// A request is one short line, sent at once; anything longer or slower is not ours.
constexpr qint64 kMaxLine = 16;
constexpr int kRequestMs = 2000;
// Second starts come one at a time; a few at once is already more than a desktop makes.
constexpr int kMaxOpen = 4;
// Between two tries of a second start whose connection was dropped.
constexpr int kRetryMs = 200;

bool privateFolder(const QByteArray& path) {
    struct stat st {};
    if (lstat(path.constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// The peer's user, from the kernel: only the user who runs this instance may ask.
bool sameUser(const QLocalSocket* socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return false;
    return peer.uid == geteuid();
}
}  // namespace

QString instanceChannelFolder(const QString& runtimeDirectory) {
    const QString folder = runtimeDirectory + QLatin1Char('/') + QLatin1String(kInstanceKey);
    const QByteArray path = QFile::encodeName(folder);
    if (mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        TAVORA_LOG("instance channel: cannot make %s", path.constData());
        return {};
    }
    // The runtime folder may be a shared one (the temporary folder as a last resort):
    // never use a folder someone else made or can enter.
    if (!privateFolder(path)) {
        TAVORA_LOG("instance channel: %s is not a private folder of this user", path.constData());
        return {};
    }
    return folder;
}

InstanceChannel::InstanceChannel(std::function<bool()> onRaise, QObject* parent)
    : QObject(parent), raise(std::move(onRaise)) {}

InstanceChannel::~InstanceChannel() {
    if (server) server->close();  // removes the socket file
}

QString InstanceChannel::socketPath() const {
    return server ? server->fullServerName() : QString();
}

bool InstanceChannel::listen(const QString& folder) {
    if (folder.isEmpty()) return false;
    const QString path = folder + QLatin1Char('/') + QLatin1String(kSocketName);
    QLocalServer::removeServer(path);
    server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    server->setMaxPendingConnections(kMaxOpen);
    connect(server, &QLocalServer::newConnection, this, &InstanceChannel::accept);
    if (!server->listen(path)) {
        TAVORA_LOG("instance channel: cannot listen on %s: %s", qPrintable(path),
                   qPrintable(server->errorString()));
        delete server;
        server = nullptr;
        return false;
    }
    return true;
}

void InstanceChannel::accept() {
    while (QLocalSocket* socket = server->nextPendingConnection()) {
        if (open >= kMaxOpen) {
            drop(socket, "too many at once");
            continue;
        }
        if (!sameUser(socket)) {
            drop(socket, "another user");
            continue;
        }
        ++open;
        connect(socket, &QObject::destroyed, this, [this] { --open; });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(kRequestMs, socket,
                           [this, socket] { drop(socket, "no request in time"); });
        if (socket->bytesAvailable() > 0) read(socket);
    }
}

void InstanceChannel::read(QLocalSocket* socket) {
    if (socket->property("answered").toBool()) return;
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() >= kMaxLine) drop(socket, "request too long");
        return;
    }
    const QByteArray line = socket->readLine(kMaxLine + 1);
    if (line != kRequest) {
        drop(socket, "unknown request");
        return;
    }
    socket->setProperty("answered", true);
    const bool raised = raise();
    TAVORA_LOG("instance channel: a second start asked to raise the window (%s)",
               raised ? "raised" : "declined");
    socket->write(raised ? kRaised : kDeclined);
    socket->disconnectFromServer();
}

void InstanceChannel::drop(QLocalSocket* socket, const char* why) {
    if (socket->property("dropped").toBool() || socket->property("answered").toBool()) return;
    socket->setProperty("dropped", true);
    TAVORA_LOG("instance channel: connection dropped (%s)", why);
    socket->abort();
    socket->deleteLater();
}

namespace {
// One try. A connection the instance dropped (it was busy with other clients) is tried
// again; no listener at all (an older version, or none) ends the asking at once.
RaiseResult askOnce(const QString& path, const QDeadlineTimer& deadline, bool* again) {
    *again = false;
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(int(deadline.remainingTime()))) return RaiseResult::Unreachable;
    socket.write(kRequest);
    if (!socket.waitForBytesWritten(int(deadline.remainingTime()))) {
        *again = true;
        return RaiseResult::Unreachable;
    }
    while (!socket.canReadLine() && socket.bytesAvailable() < kMaxLine && !deadline.hasExpired()) {
        if (!socket.waitForReadyRead(int(deadline.remainingTime()))) break;
    }
    const QByteArray answer = socket.readLine(kMaxLine + 1);
    if (answer == kRaised) return RaiseResult::Raised;
    if (answer == kDeclined) return RaiseResult::Declined;
    *again = true;
    return RaiseResult::Unreachable;
}
}  // namespace

RaiseResult askRunningInstanceToRaise(const QString& folder, int timeoutMs) {
    if (folder.isEmpty()) return RaiseResult::Unreachable;
    const QString path = folder + QLatin1Char('/') + QLatin1String(kSocketName);
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        bool again = false;
        const RaiseResult result = askOnce(path, deadline, &again);
        if (!again || deadline.remainingTime() < kRetryMs) return result;
        QThread::msleep(kRetryMs);
    }
}

}  // namespace tavora
