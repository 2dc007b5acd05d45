#include "app/servicestatus.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QSet>
#include <QTimer>
#include <cstring>

#include "app/ports.h"
#include "app/version.h"

namespace {
QSet<int> listeningPortsIn(const QString& table) {
    QSet<int> found;
    QFile file(table);
    if (!file.open(QIODevice::ReadOnly)) return found;
    file.readLine();  // the header
    while (!file.atEnd()) {
        // "  0: 00000000:1FB9 00000000:0000 0A ..." : local address:port, remote, state.
        const QList<QByteArray> fields = file.readLine().simplified().split(' ');
        if (fields.size() < 4 || fields[3] != "0A") continue;  // 0A: LISTEN
        const int colon = fields[1].lastIndexOf(':');
        bool ok = false;
        const int port = fields[1].mid(colon + 1).toInt(&ok, 16);
        if (colon > 0 && ok) found.insert(port);
    }
    return found;
}

QList<int> receiverPorts() {
    return {ports::control(),      ports::mirrorData(),  ports::airplay(),
            ports::touchMessage(), ports::mirrorState(), ports::share()};
}

// Returns whether every port is up.
bool report(bool first) {
    const QList<int> ports = receiverPorts();
    const QList<int> up = tavora::listeningTcpPorts(ports);
    const QString status = tavora::serviceStatusLine(QStringLiteral(TAVORA_VERSION), ports, up);
    QByteArray message = "STATUS=" + status.toUtf8();
    if (first) message.prepend("READY=1\n");
    tavora::notifyServiceManager(message);
    return up.size() == ports.size();
}

// The services open their ports on threads of their own, shortly after start.
constexpr int kWhileStartingMs = 1000;
}  // namespace

namespace tavora {

bool notifyServiceManager(const QByteArray& message) {
    const QByteArray path = qgetenv("NOTIFY_SOCKET");
    sockaddr_un address{};
    if (path.isEmpty() || size_t(path.size()) >= sizeof(address.sun_path)) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (address.sun_path[0] == '@') address.sun_path[0] = '\0';  // an abstract socket
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(path.size()));
    const bool sent =
        ::sendto(fd, message.constData(), size_t(message.size()), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&address), length) == message.size();
    ::close(fd);
    return sent;
}

QList<int> listeningTcpPorts(const QList<int>& ports) {
    const QSet<int> listening = listeningPortsIn(QStringLiteral("/proc/net/tcp")) +
                                listeningPortsIn(QStringLiteral("/proc/net/tcp6"));
    QList<int> up;
    for (int port : ports)
        if (listening.contains(port)) up.append(port);
    return up;
}

QString serviceStatusLine(const QString& version, const QList<int>& ports, const QList<int>& up) {
    QStringList listening, missing;
    for (int port : ports)
        (up.contains(port) ? listening : missing).append(QString::number(port));
    QString line = QStringLiteral("TavoraServer %1, ports up: %2")
                       .arg(version, listening.isEmpty() ? QStringLiteral("none")
                                                         : listening.join(QLatin1Char(' ')));
    if (!missing.isEmpty())
        line += QStringLiteral("; not listening: ") + missing.join(QLatin1Char(' '));
    return line;
}

void startServiceStatusReports(int refreshMs) {
    if (qEnvironmentVariableIsEmpty("NOTIFY_SOCKET")) return;
    const bool allUp = report(true);
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, timer, [timer, refreshMs] {
        if (report(false) && timer->interval() != refreshMs) timer->setInterval(refreshMs);
    });
    timer->start(allUp ? refreshMs : kWhileStartingMs);
}

}  // namespace tavora
