// The embedded web server (listener + static file controller, as the receiver starts
// them from webserver.ini) against nginx serving the same document root in the same
// run. wrk measures requests per second and the 99th percentile at 1 and 200
// connections for a 1 KB file (served from the cache) and a 70 KB one (never cached:
// copied from the file to the socket by the kernel); resident memory is read after 100,000 and 200,000 more requests.
// Only loopback is used. Needs nginx and wrk on PATH; run under `nice`.
//
//   webserver_bench [seconds per run, default 5]
#include <fcntl.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

#include "webserver/httplistener.h"
#include "webserver/staticfilecontroller.h"

namespace {
// Both servers stay up for the whole benchmark, so the two ports have to differ and both must be
// free on the machine.
constexpr int kOurPort = 52180;
constexpr int kNginxPort = 52181;

// A field stays 0 when its line was not found in wrk's output, so callers check for 0 before
// dividing.
struct WrkResult {
    double rps = 0;
    double p99Ms = 0;
    qint64 requests = 0;
};

// wrk picks the unit to suit the value, so 850us becomes 0.85 and 1.20s becomes 1200. Any other
// unit is returned unchanged, which is right for ms.
double toMs(const QString& number, const QString& unit) {
    const double v = number.toDouble();
    if (unit == QLatin1String("us")) return v / 1000.0;
    if (unit == QLatin1String("s")) return v * 1000.0;
    return v;
}

// Runs one load test as a separate process, blocks until it ends and picks the figures out of its
// text report.
WrkResult wrk(int port, const char* file, int connections, int seconds) {
    QProcess p;
    p.start(QStringLiteral("wrk"),
            {QStringLiteral("-t%1").arg(connections > 1 ? 2 : 1),
             QStringLiteral("-c%1").arg(connections), QStringLiteral("-d%1s").arg(seconds),
             QStringLiteral("--latency"),
             QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(QLatin1String(file))});
    // Allows a minute beyond the test itself. If the wait fails, whatever output there is gets
    // parsed and missing figures stay 0.
    p.waitForFinished(seconds * 1000 + 60000);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    WrkResult r;
    auto rps = QRegularExpression(QStringLiteral("Requests/sec:\\s+([0-9.]+)")).match(out);
    // The leading line break ties the match to the row of the latency table that begins with 99%,
    // for example "99%    1.23ms", so a percentage later in another row is not taken.
    auto p99 = QRegularExpression(QStringLiteral("\\n\\s+99%\\s+([0-9.]+)(us|ms|s)")).match(out);
    auto total = QRegularExpression(QStringLiteral("(\\d+) requests in")).match(out);
    auto errors = QRegularExpression(QStringLiteral("Non-2xx or 3xx responses: (\\d+)")).match(out);
    if (rps.hasMatch()) r.rps = rps.captured(1).toDouble();
    if (p99.hasMatch()) r.p99Ms = toMs(p99.captured(1), p99.captured(2));
    if (total.hasMatch()) r.requests = total.captured(1).toLongLong();
    if (errors.hasMatch())
        std::printf("  (wrk saw %s error replies)\n", qPrintable(errors.captured(1)));
    return r;
}

// The web server runs inside this process, so its own status file gives the server's memory. nginx
// and wrk are child processes and don't count. The value is in KiB, or 0 if the VmRSS line is
// missing.
long residentKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    f.open(QIODevice::ReadOnly);
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

// The file is flushed and closed when f goes out of scope, so another process can read it as soon
// as this returns.
void writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(data);
}

// Writes a configuration that keeps nginx's pid, log and temp files inside dir, starts it and
// waits until it answers. True means a request run has succeeded.
bool startNginx(QProcess& nginx, const QString& dir, const QString& root) {
    const QString conf = dir + QStringLiteral("/nginx.conf");
    QByteArray text;
    // Started as root, nginx would switch its workers to an unprivileged account, which can't
    // enter the temporary directory because that is open to its owner alone.
    if (geteuid() == 0) text += "user root;\n";
    // With the daemon mode off nginx stays the direct child of this process, so terminate() and
    // waitForFinished() in main act on the real server.
    text += "worker_processes auto;\ndaemon off;\npid " + QFile::encodeName(dir) +
            "/nginx.pid;\n"
            "error_log " +
            QFile::encodeName(dir) +
            "/error.log;\n"
            "events { worker_connections 1024; }\n"
            "http {\n  access_log " +
            QFile::encodeName(dir) +
            "/access.log;\n"
            "  sendfile on; tcp_nopush on;\n"
            "  types { application/octet-stream bin; }\n"
            "  client_body_temp_path " +
            QFile::encodeName(dir) +
            ";\n"
            "  proxy_temp_path " +
            QFile::encodeName(dir) +
            ";\n"
            "  fastcgi_temp_path " +
            QFile::encodeName(dir) +
            ";\n"
            "  uwsgi_temp_path " +
            QFile::encodeName(dir) +
            ";\n"
            "  scgi_temp_path " +
            QFile::encodeName(dir) +
            ";\n"
            "  server { listen 127.0.0.1:" +
            QByteArray::number(kNginxPort) +
            ";\n"
            "    root " +
            QFile::encodeName(root) +
            ";\n"
            "    location / { add_header Cache-Control max-age=60; } }\n}\n";
    writeFile(conf, text);
    nginx.setProcessChannelMode(QProcess::ForwardedChannels);
    nginx.start(QStringLiteral("nginx"), {QStringLiteral("-c"), conf, QStringLiteral("-p"), dir});
    // Tries a one-second wrk run up to 100 times. The rate line appears in the output once a
    // connection works, so its presence serves as the sign that nginx is ready.
    for (int i = 0; i < 100; ++i) {
        QProcess probe;
        probe.start(QStringLiteral("wrk"),
                    {QStringLiteral("-t1"), QStringLiteral("-c1"), QStringLiteral("-d1s"),
                     QStringLiteral("http://127.0.0.1:%1/small.bin").arg(kNginxPort)});
        probe.waitForFinished(10000);
        if (probe.readAllStandardOutput().contains("Requests/sec")) return true;
        QThread::msleep(100);
    }
    return false;
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A value that isn't a number parses as 0 and is raised to one second.
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    // Declared before the servers, so it is destroyed after them and the document root exists for
    // as long as they run.
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("docroot"));
    QDir().mkpath(root);
    writeFile(root + QStringLiteral("/small.bin"), QByteArray(1000, 's'));
    writeFile(root + QStringLiteral("/big.bin"), QByteArray(70000, 'b'));
    const QString ini = dir.filePath(QStringLiteral("webserver.ini"));
    {
        // The inner scope matters: the destructor writes the settings to disk, and the two
        // QSettings objects below read that same file.
        QSettings s(ini, QSettings::IniFormat);
        s.setValue(QStringLiteral("listener/host"), QStringLiteral("127.0.0.1"));
        s.setValue(QStringLiteral("listener/port"), kOurPort);
        // Kept above 200, the largest number of connections used in the cases below.
        s.setValue(QStringLiteral("listener/maxThreads"), 256);
        s.setValue(QStringLiteral("docroot/path"), root);
    }
    // The per-request log lines are written as in the receiver, to a file nobody reads.
    std::fflush(stderr);
    // Sends stderr to /dev/null from here on, also for the child processes. Results and error
    // messages therefore go to stdout.
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 2);

    // The controller gets a pointer to these settings with the group already open, so keys such as
    // path are found without a prefix. Being declared first, the object also outlives the
    // controller. The listener's settings follow the same pattern.
    QSettings docroot(ini, QSettings::IniFormat);
    docroot.beginGroup(QStringLiteral("docroot"));
    StaticFileController controller(&docroot);
    QSettings listenerSettings(ini, QSettings::IniFormat);
    listenerSettings.beginGroup(QStringLiteral("listener"));
    HttpListener listener(&listenerSettings, &controller);
    if (!listener.isListening()) {
        std::printf("web server did not start on port %d\n", kOurPort);
        return 1;
    }
    QProcess nginx;
    if (!startNginx(nginx, dir.path(), root)) {
        std::printf("nginx did not start\n");
        return 1;
    }

    // One line of the comparison. The goal is the wanted share of nginx's request rate; it is
    // printed beside the result and doesn't affect the exit code.
    struct Case {
        const char* file;
        const char* label;
        int connections;
        double goal;
    };
    const Case cases[] = {{"small.bin", "1KB", 1, 0.5},
                          {"small.bin", "1KB", 200, 0.5},
                          {"big.bin", "70KB", 1, 0.8},
                          {"big.bin", "70KB", 200, 0.8}};
    QStringList ratios;
    // Both servers get the same load one directly after the other, so a slow change in machine
    // load touches both alike. With the default five seconds the four cases take about 40 s.
    for (const Case& c : cases) {
        const WrkResult ours = wrk(kOurPort, c.file, c.connections, seconds);
        const WrkResult theirs = wrk(kNginxPort, c.file, c.connections, seconds);
        std::printf(
            "%-5s c=%-3d  tavora %9.0f req/s p99 %7.2f ms | nginx %9.0f req/s p99 %7.2f ms\n",
            c.label, c.connections, ours.rps, ours.p99Ms, theirs.rps, theirs.p99Ms);
        std::fflush(stdout);
        // For the request rate higher is better, for example 45000 / 60000 = 0.75, while for p99
        // lower is better. A missing nginx figure gives 0.
        ratios << QStringLiteral(
                      "ratio %1 c=%2 req/s tavora/nginx = %3 (goal >= %4); p99 tavora/nginx = %5")
                      .arg(QLatin1String(c.label))
                      .arg(c.connections)
                      .arg(theirs.rps > 0 ? ours.rps / theirs.rps : 0, 0, 'f', 2)
                      .arg(c.goal, 0, 'f', 1)
                      .arg(theirs.p99Ms > 0 ? ours.p99Ms / theirs.p99Ms : 0, 0, 'f', 2);
    }

    // Memory: two rounds of at least 100,000 requests each, both files.
    long rss[2] = {0, 0};
    // The reference writes each round's reading straight into rss, and the growth between the two
    // readings is the result.
    for (long& after : rss) {
        qint64 done = 0;
        // The limit of 100 passes, about five minutes, ends the round even if no requests get
        // through.
        for (int i = 0; done < 100000 && i < 100; ++i) {
            done += wrk(kOurPort, "small.bin", 50, 2).requests;
            done += wrk(kOurPort, "big.bin", 50, 1).requests;
        }
        after = residentKiB();
        std::printf("resident memory after %lld more requests: %ld KiB\n", done, after);
    }
    // nginx is asked to stop and given up to ten seconds, so it is gone before the temporary
    // directory is removed.
    nginx.terminate();
    nginx.waitForFinished(10000);
    for (const QString& line : ratios)
        std::printf("%s\n", qPrintable(line));
    // Compares with the first loaded round, not with the idle start, so caches and threads set up
    // under load don't count as growth. For example 20400 / 20000 prints 1.020.
    std::printf("ratio resident memory second/first 100k requests = %.3f (goal: flat, <= 1.05)\n",
                rss[0] > 0 ? double(rss[1]) / double(rss[0]) : 0.0);
    return 0;
}
