// "IsHavePassWord" round trips on 1 and 100 connections against the receiver's control
// server, next to a plain thread-per-connection loopback server that answers the same
// bytes without parsing (the limit of the transport on this machine). Then 1000
// connect/disconnect cycles and how threads and memory come back.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "app/tavoramanager.h"
#include "control/TavoraMessageHandler.h"
#include "control/TavoraTCPServer.h"
#include "control/tcpconnectionhandlerpool.h"
#include "platform/fakeinput.h"

namespace {
using Clock = std::chrono::steady_clock;
const QByteArray kRequest = "IsHavePassWord";
// Ten bytes. The echo server sends them unchanged and roundTrip() counts up to this length, so
// both servers are measured on the same payload.
const QByteArray kReply = "false \r\n\r\n";

// Each simulated sender from a loopback address of its own (127.0.1.n), as on a LAN.
int connectTo(int port, int sender = 0) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // Without this, Nagle's algorithm may hold a small request back until earlier data is
    // acknowledged, and the latencies would show that wait.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl((127u << 24) | (1u << 8) | unsigned(1 + sender % 250));
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Counts reply bytes and does not compare them. No password may be stored while this runs: "true
// \r\n\r\n" has only nine bytes, and the loop would block waiting for a tenth.
bool roundTrip(int fd) {
    if (send(fd, kRequest.constData(), size_t(kRequest.size()), MSG_NOSIGNAL) != kRequest.size())
        return false;
    char buffer[64];
    qsizetype got = 0;
    // TCP may deliver the reply in pieces, so the pieces are added up. A closed connection or an
    // error ends the trip as failed.
    while (got < kReply.size()) {
        ssize_t n = recv(fd, buffer + got, sizeof buffer - size_t(got), 0);
        if (n <= 0) return false;
        got += n;
    }
    return true;
}

// One request; the reply as it arrived (up to its expected length or a pause).
QByteArray roundTripReply(int fd) {
    send(fd, kRequest.constData(), size_t(kRequest.size()), MSG_NOSIGNAL);
    QByteArray reply;
    char buffer[64];
    // 300 ms per read, so that a missing reply ends the loop instead of hanging the run. The
    // timeout stays set on the socket afterwards.
    timeval tv{0, 300000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Both answers are shorter than 12 bytes (nine for true, ten for false), so normally the
    // terminator check below ends the loop.
    while (reply.size() < 12) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        reply.append(buffer, n);
        if (reply.endsWith("\r\n\r\n")) break;
    }
    return reply;
}

// The comparison server: accept, then one thread per connection answering every read.
class EchoServer {
public:
    // Binds to port 0 and reads the chosen port back, so it cannot collide with the control
    // server. The port is known and listening before the constructor returns, so clients can
    // connect at once.
    EchoServer() {
        listenFd = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        listen(listenFd, 256);
        acceptor = std::thread([this] {
            for (;;) {
                int fd = accept(listenFd, nullptr, nullptr);
                if (fd < 0) return;
                int on = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                // The descriptor is captured by value because each connection has its own. The
                // thread is detached and ends when its client closes the connection.
                std::thread([fd] {
                    char buffer[4096];
                    // One reply per read, however many bytes came in. This matches the requests
                    // only because a client waits for its reply before it sends again.
                    while (recv(fd, buffer, sizeof buffer, 0) > 0)
                        send(fd, kReply.constData(), size_t(kReply.size()), MSG_NOSIGNAL);
                    close(fd);
                }).detach();
            }
        });
    }
    ~EchoServer() {
        // The shutdown wakes the acceptor out of its blocking accept(), which then fails and ends
        // the thread. Closing the descriptor alone would not reliably do that on Linux, and the
        // join would hang.
        shutdown(listenFd, SHUT_RDWR);
        close(listenFd);
        acceptor.join();
    }
    int port = 0;

private:
    int listenFd = -1;
    std::thread acceptor;
};

// Stays all zero when no round trip completed.
struct Result {
    double perSecond = 0;
    double p50us = 0;
    double p99us = 0;
};

// Runs one client thread per connection, each sending its next request only after the last reply.
// Throughput is therefore the sum of closed loops, not an offered load.
Result measure(int port, int connections, double seconds) {
    // Sized before the threads start and never resized. Each client appends only to its own
    // element, so no lock is needed, and the merge waits until all are joined.
    std::vector<std::vector<double>> latencies(static_cast<size_t>(connections));
    std::vector<std::thread> clients;
    std::atomic<bool> stop{false};
    std::atomic<int> ready{0};
    for (int c = 0; c < connections; ++c) {
        clients.emplace_back([&, c] {
            int fd = connectTo(port, c);
            roundTrip(fd);  // warm-up: the connection's thread is attached
            ready.fetch_add(1);
            // Holds every client until all connections have done their warm-up, so that connection
            // setup stays out of the samples.
            while (ready.load() < connections)
                std::this_thread::yield();
            auto& mine = latencies[size_t(c)];
            while (!stop.load()) {
                auto t0 = Clock::now();
                if (!roundTrip(fd)) break;
                mine.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            }
            close(fd);
        });
    }
    while (ready.load() < connections)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // Clients look at the flag between round trips, so a request under way is still finished and
    // counted.
    stop = true;
    for (auto& t : clients)
        t.join();
    std::vector<double> all;
    for (auto& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    Result r;
    if (all.empty()) return r;
    r.perSecond = double(all.size()) / seconds;
    r.p50us = all[all.size() / 2];
    // With 1000 sorted samples this is index 990, and the median above is index 500.
    r.p99us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    return r;
}

// Threads and resident memory of this process from /proc.
std::pair<int, long> threadsAndRssKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    f.open(QIODevice::ReadOnly);
    int threads = 0;
    long rss = 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("Threads:")) threads = line.mid(8).trimmed().toInt();
        // A line such as "VmRSS:   5120 kB" is cut after the colon, trimmed and split at the
        // space, which leaves 5120.
        if (line.startsWith("VmRSS:")) rss = line.mid(6).trimmed().split(' ').first().toLong();
    }
    return {threads, rss};
}
}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    // Set before the application object and the settings are used, so that the password stored
    // below lands in a directory that is removed at the end.
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    tavoramanager::useBackends(std::make_unique<platform::FakeInputBackend>(),
                               std::make_unique<platform::FakeSystemVolume>(50));
    TavoraMessageHandler handler;
    TavoraTCPServer server(&handler);
    int controlPort = 0;
    // Takes the first port from 40000 to 40099 on which the server starts.
    for (int p = 40000; p < 40100 && !controlPort; ++p)
        if (server.startServer(p)) controlPort = p;
    const double seconds = argc > 1 ? atof(argv[1]) : 3.0;

    // The clients block on their sockets, so they run beside the main thread, which has to stay in
    // the event loop.
    std::thread bench([&] {
        EchoServer echo;
        QStringList ratios;
        std::printf("%-22s %12s %10s %10s\n", "IsHavePassWord", "cmds/s", "p50 us", "p99 us");
        for (int n : {1, 100}) {
            Result e = measure(echo.port, n, seconds);
            Result c = measure(controlPort, n, seconds);
            std::printf("%-22s %12.0f %10.1f %10.1f\n",
                        qPrintable(QStringLiteral("echo, %1 conn").arg(n)), e.perSecond, e.p50us,
                        e.p99us);
            std::printf("%-22s %12.0f %10.1f %10.1f\n",
                        qPrintable(QStringLiteral("control, %1 conn").arg(n)), c.perSecond, c.p50us,
                        c.p99us);
            // Above 1 is better for throughput, below 1 for the latencies: 80,000 against 100,000
            // commands per second gives 0.80. The goals are only printed and do not change the
            // exit code.
            ratios.append(
                QString::asprintf("ratio control/echo, %3d conn: %.2f x throughput (goal >= %.1f), "
                                  "p50 %.2f x, p99 %.2f x",
                                  n, c.perSecond / e.perSecond, n == 1 ? 0.8 : 0.6,
                                  c.p50us / e.p50us, c.p99us / e.p99us));
        }
        std::fflush(stdout);

        // Reads come from memory now; a change of the store must still reach the very
        // next command.
        int fd = connectTo(controlPort, 200);
        settings::setDevicePassword(QStringLiteral("4711"));
        const bool seenSet = roundTripReply(fd) == QByteArrayLiteral("true \r\n\r\n");
        // Clearing the password also restores the ten-byte reply that roundTrip() needs in the
        // churn loop below.
        settings::setDevicePassword(QString());
        const bool seenCleared = roundTripReply(fd) == kReply;
        close(fd);
        std::printf("\nsettings: a password stored between two commands %s seen by the next one\n",
                    seenSet && seenCleared ? "is" : "is NOT");

        // Churn: 1000 short connections, then watch the process settle.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        auto [threads0, rss0] = threadsAndRssKb();
        for (int i = 0; i < 1000; ++i) {
            int fd = connectTo(controlPort, i);
            roundTrip(fd);
            close(fd);
        }
        auto [threads1, rss1] = threadsAndRssKb();
        std::printf(
            "\nchurn: baseline %d threads, %ld kB; right after 1000 cycles %d threads, %ld kB\n",
            threads0, rss0, threads1, rss1);
        for (int s = 1; s <= 3; ++s) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            auto [t, r] = threadsAndRssKb();
            std::printf("  +%ds: %d threads, %ld kB, %d handlers left\n", s, t, r,
                        server.handlerPool()->handlerCount());
        }
        std::printf("\n");
        for (const QString& line : ratios)
            std::printf("%s\n", qPrintable(line));
        std::fflush(stdout);
        // Queued, because this thread is not the one running the event loop: the quit is carried
        // out there.
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    // The thread uses locals of main by reference, so it must end before they are destroyed.
    bench.join();
    return 0;
}
