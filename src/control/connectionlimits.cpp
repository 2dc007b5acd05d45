/*
 * Bounds the connections a listening server holds. For each accepted descriptor the server first
 * checks that the process keeps a reserve of descriptors, then takes a slot from its limiter, and
 * only then builds a socket, whose end gives the slot back once. The limiter's counts, limits and
 * log state share one mutex, so its calls may come from several threads. Apart from that path, an
 * accept error pauses the server until a timer starts it again, and sockets that nobody reads are
 * drained into a scrap buffer.
 */
#include "control/connectionlimits.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

#include "app/config.h"
#include "app/settings.h"

// Lower limits close nothing: connections already counted stay, and new ones are refused until
// enough of them are released.
void ConnectionLimiter::setLimits(int perAddress, int newTotal) {
    QMutexLocker lock(&mutex);
    maxPerAddress = perAddress;
    maxTotal = newTotal;
}

bool ConnectionLimiter::tryAcquire(const QString& address) {
    QMutexLocker lock(&mutex);
    int& mine = perAddressCount[address];
    if (mine >= maxPerAddress || total >= maxTotal) {
        // operator[] has just inserted a zero for an unknown address. Without this removal,
        // refused addresses would pile up in the hash. `mine` dangles afterwards and must not be
        // used.
        if (mine == 0) perAddressCount.remove(address);
        return false;
    }
    ++mine;
    ++total;
    return true;
}

void ConnectionLimiter::release(const QString& address) {
    QMutexLocker lock(&mutex);
    auto it = perAddressCount.find(address);
    // An address without a count leaves `total` alone, which keeps it equal to the sum of the
    // per-address counts.
    if (it == perAddressCount.end()) return;
    if (--it.value() <= 0) perAddressCount.erase(it);
    --total;
}

int ConnectionLimiter::open() const {
    QMutexLocker lock(&mutex);
    return total;
}

void ConnectionLimiter::logRefusal(const char* server, int port, const QString& address) {
    QMutexLocker lock(&mutex);
    const qint64 now = qint64(settings::tickCountMs());
    // Refusals at 5000, 5400, 5900 and 6000 ms give two lines, the second reporting 2 more
    // refused. The interval covers all addresses together.
    if (now - lastLogMs < 1000) {
        ++unlogged;
        return;
    }
    TAVORA_LOG(
        "%s %d: connection from %s refused (%d from that address, %d in all; "
        "limits %d and %d); %d more refused since the last line",
        server, port, qPrintable(address), perAddressCount.value(address), total, maxPerAddress,
        maxTotal, unlogged);
    lastLogMs = now;
    unlogged = 0;
}

namespace netlimits {
QString peerOfDescriptor(qintptr descriptor) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return QString();
    return QHostAddress(reinterpret_cast<const sockaddr*>(&storage)).toString();
}

void resumeAfterAcceptErrors(QTcpServer* server, const char* name, int pauseMs) {
    // Shared because the handler outlives this call and its captures are const; the pointed-to
    // time can still change.
    auto lastLogMs = std::make_shared<qint64>(-1000000);
    QObject::connect(server, &QTcpServer::acceptError, server,
                     [server, name, pauseMs, lastLogMs](QAbstractSocket::SocketError) {
                         const qint64 now = qint64(settings::tickCountMs());
                         if (now - *lastLogMs >= 1000) {
                             TAVORA_LOG("%s %d: accept failed (%s); accepting again in %d ms", name,
                                        int(server->serverPort()),
                                        qPrintable(server->errorString()), pauseMs);
                             *lastLogMs = now;
                         }
                         // Scheduled for every error, logged or not, or the server would stay
                         // paused. The server may be closed during the pause, hence the check when
                         // the timer fires.
                         QTimer::singleShot(pauseMs, server, [server] {
                             if (server->isListening()) server->resumeAccepting();
                         });
                     });
}

namespace {
// Descriptors open in this process, or -1 when /proc cannot tell. Counting them costs
// one descriptor for a moment, where opening `count` copies to see whether they fit
// would hold many at once while other threads may need one.
int openDescriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return -1;
    int open = 0;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ++open;
    ::closedir(dir);
    return open - 1;  // the directory's own
}
}  // namespace

bool descriptorsToSpare(qintptr probe, int count) {
    rlimit limit{};
    const int open = openDescriptors();
    if (open >= 0 && ::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        if (limit.rlim_cur == RLIM_INFINITY) return true;
        // `probe` is already among the open ones. With a limit of 1024 and a count of 24, 1000
        // open descriptors still pass and 1001 do not.
        return rlim_t(open) + rlim_t(count) <= limit.rlim_cur;
    }
    // Fallback when counting fails: duplicate the probe, up to 16 times. The copies stay open
    // together until the loop ends, since closing each at once would only show that one fits.
    int copies[16];
    count = qMin(count, 16);
    int made = 0;
    while (made < count) {
        const int copy = ::fcntl(int(probe), F_DUPFD_CLOEXEC, 0);
        if (copy < 0) break;
        copies[made++] = copy;
    }
    for (int i = 0; i < made; ++i)
        ::close(copies[i]);
    return made == count;
}

void discardInput(QTcpSocket* socket) {
    socket->setReadBufferSize(kDiscardBuffer);
    QObject::connect(socket, &QIODevice::readyRead, socket, [socket] {
        char scrap[4096];
        while (socket->read(scrap, sizeof scrap) > 0) {
        }
    });
}
}  // namespace netlimits

LimitedTcpServer::LimitedTcpServer(const char* serverName, int perAddress, int total, bool discard,
                                   QObject* parent)
    : QTcpServer(parent), name(serverName), limiter(perAddress, total), discardInput(discard) {
    netlimits::resumeAfterAcceptErrors(this, name);
}

void LimitedTcpServer::incomingConnection(qintptr descriptor) {
    const QString address = netlimits::peerOfDescriptor(descriptor);
    // These connections need only their socket, but a sender's connection here makes
    // its window, whose players start threads, and a thread that finds no descriptor
    // for its event loop ends the process. The last ones stay for those.
    if (!netlimits::descriptorsToSpare(descriptor, kReservedDescriptors)) {
        limiter.logRefusal("LimitedTcpServer (descriptors running out)", int(serverPort()),
                           address);
        ::close(int(descriptor));
        return;
    }
    if (!limiter.tryAcquire(address)) {
        limiter.logRefusal(name, int(serverPort()), address);
        ::close(int(descriptor));
        return;
    }
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        ::close(int(descriptor));
        limiter.release(address);
        return;
    }
    // Counted until the connection ends or the socket goes, whichever comes first.
    auto counted = std::make_shared<bool>(true);
    // Both signals can arrive for one socket; the shared flag lets only the first give the slot
    // back. The address is captured because a destroyed socket can no longer be asked for it.
    auto release = [this, address, counted] {
        if (std::exchange(*counted, false)) limiter.release(address);
    };
    connect(socket, &QAbstractSocket::disconnected, this, release);
    connect(socket, &QObject::destroyed, this, release);
    if (discardInput) netlimits::discardInput(socket);
    addPendingConnection(socket);
}
