// One client connection per input: the bytes arrive on a socket pair and the web
// server answers them as it answers a network client (limits, deadlines, parsing,
// the static file controller over a small document root with a link leading out).
#include <sys/socket.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdint>
#include <thread>

#include <httplib.h>

#include "webserver/connectionserver.h"
#include "webserver/staticfilecontroller.h"

namespace {
QTemporaryDir* dir;
StaticFileController* controller;
webserver::ConnectionServer* server;

void writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(data);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    static int argc = 1;
    static char name[] = "fuzz_webserver";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
    dir = new QTemporaryDir;
    const QString root = dir->filePath(QStringLiteral("docroot"));
    QDir().mkpath(root + QStringLiteral("/sub"));
    writeFile(root + QStringLiteral("/index.html"), "<html>index</html>");
    writeFile(root + QStringLiteral("/sub/a.txt"), QByteArray(3000, 'a'));
    writeFile(root + QStringLiteral("/big.bin"), QByteArray(70000, 'b'));
    writeFile(dir->filePath(QStringLiteral("secret.txt")), "secret");
    QFile::link(dir->filePath(QStringLiteral("secret.txt")), root + QStringLiteral("/out.txt"));
    const QString ini = dir->filePath(QStringLiteral("webserver.ini"));
    {
        QSettings s(ini, QSettings::IniFormat);
        s.setValue(QStringLiteral("docroot/path"), root);
        s.setValue(QStringLiteral("docroot/maxCachedFileSize"), 4096);
    }
    QSettings settings(ini, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("docroot"));
    controller = new StaticFileController(&settings);
    webserver::ListenerLimits limits;
    limits.readTimeoutMs = 20;
    limits.maxRequestSize = 4000;
    limits.maxMultiPartSize = 8000;
    server = new webserver::ConnectionServer(limits, nullptr);
    auto serve = [](const httplib::Request& req, httplib::Response& res) {
        controller->service(req, res);
    };
    server->Get(".*", serve);
    server->Post(".*", serve);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    // The client side reads everything the server answers, so the server never waits
    // on a full socket.
    std::thread reader([fd = fds[0], data, size] {
        size_t sent = 0;
        while (sent < size) {
            const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += size_t(n);
        }
        ::shutdown(fd, SHUT_WR);
        char sink[65536];
        while (::recv(fd, sink, sizeof sink, 0) > 0) {
        }
    });
    server->serve(fds[1]);
    ::shutdown(fds[1], SHUT_RDWR);
    reader.join();
    ::close(fds[0]);
    ::close(fds[1]);
    return 0;
}
