/*
 * Turns the settings into limits, an optional TLS context and a bound socket, then serves that
 * socket on one accept thread which hands requests to the handler. A TLS, port or bind failure
 * leaves the constructor early with server null, and the destructor then has nothing to stop. Once
 * started, run binds again when the accept loop ends, until the destructor sets stopped. The
 * handler is kept as a plain pointer and must outlive the listener.
 */
#include "webserver/httplistener.h"

#include <httplib.h>
#include <openssl/err.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "app/config.h"
#include "webserver/connectionserver.h"
#include "webserver/listenersocket.h"

namespace {
QString besideSettings(const QSettings* settings, const QString& path) {
    // An empty path stays empty, so the constructor still sees the setting as absent. With
    // settings in /etc/app/web.ini, "tls/key.pem" becomes /etc/app/tls/key.pem.
    if (path.isEmpty() || QDir::isAbsolutePath(path)) return path;
    return QFileInfo(settings->fileName()).absoluteDir().filePath(path);
}

// A server context from the key and certificate files, or null with the reason.
SSL_CTX* loadTls(const QString& keyFile, const QString& certFile, QString& error) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) return nullptr;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // The key is checked against the certificate here, so a mismatched pair fails at startup and
    // not in the handshakes.
    if (SSL_CTX_use_certificate_chain_file(ctx, QFile::encodeName(certFile).constData()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, QFile::encodeName(keyFile).constData(),
                                    SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
        char text[256] = {};
        ERR_error_string_n(ERR_get_error(), text, sizeof text);
        error = QString::fromUtf8(text);
        // Errors left in this thread's queue could be mistaken for the result of a later TLS call.
        ERR_clear_error();
        SSL_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}
}  // namespace

HttpListener::HttpListener(QSettings* settings, HttpRequestHandler* handler, QObject* parent)
    : QObject(parent) {
    webserver::ListenerLimits limits;
    const QString host = settings->value(QStringLiteral("host")).toString();
    const int port = settings->value(QStringLiteral("port"), 0).toInt();
    limits.minThreads = settings->value(QStringLiteral("minThreads"), 1).toInt();
    limits.maxThreads = settings->value(QStringLiteral("maxThreads"), 100).toInt();
    limits.cleanupIntervalMs = settings->value(QStringLiteral("cleanupInterval"), 1000).toInt();
    limits.readTimeoutMs = settings->value(QStringLiteral("readTimeout"), 10000).toInt();
    limits.maxPerAddress = settings
                               ->value(QStringLiteral("maxConnectionsPerAddress"),
                                       webserver::kDefaultConnectionsPerAddress)
                               .toInt();
    // Raised to at least 1 before the cast, because a negative number would become a huge size_t
    // and lift the limit: -5 gives 1.
    limits.maxRequestSize = size_t(
        std::max(1LL, settings->value(QStringLiteral("maxRequestSize"), 16000).toLongLong()));
    limits.maxMultiPartSize = size_t(
        std::max(1LL, settings->value(QStringLiteral("maxMultiPartSize"), 1000000).toLongLong()));
    const QString keyFile =
        besideSettings(settings, settings->value(QStringLiteral("sslKeyFile")).toString());
    const QString certFile =
        besideSettings(settings, settings->value(QStringLiteral("sslCertFile")).toString());

    SSL_CTX* tls = nullptr;
    if (!keyFile.isEmpty() && !certFile.isEmpty()) {
        QString error;
        tls = loadTls(keyFile, certFile, error);
        if (!tls) {
            // Serving in clear what was meant to be encrypted would be worse than nothing.
            TAVORA_LOG("HttpListener: Cannot load SSL configuration: %s", qPrintable(error));
            spdlog::error("web server: cannot load the TLS key or certificate: {}",
                          error.toStdString());
            return;
        }
    }
    if (port <= 0 || port > 65535) {
        TAVORA_LOG("HttpListener: Cannot bind on port %i: %s", port, "no port configured");
        spdlog::error("web server: no port configured");
        if (tls) SSL_CTX_free(tls);
        return;
    }

    QString error;
    const int sock = webserver::openListeningSocket(host, port, error);
    if (sock < 0) {
        TAVORA_LOG("HttpListener: Cannot bind on port %i: %s", port, qPrintable(error));
        spdlog::critical("HttpListener: Cannot bind on port {}: {}", port, error.toStdString());
        if (tls) SSL_CTX_free(tls);
        return;
    }
    server = std::make_unique<webserver::ConnectionServer>(limits, tls);
    if (tls) SSL_CTX_free(tls);  // the server holds its own reference
    // Runs on the connection threads, so service may be entered by several of them at once.
    auto serve = [handler](const httplib::Request& req, httplib::Response& res) {
        handler->service(req, res);
    };
    // Every method reaches the handler; the library reads any body first.
    const std::string all = ".*";
    // HEAD needs no entry of its own, as the library looks it up among the Get handlers.
    server->Get(all, serve);
    server->Post(all, serve);
    server->Put(all, serve);
    server->Patch(all, serve);
    server->Delete(all, serve);
    server->Options(all, serve);
    server->adopt(sock);
    listenSocket = sock;
    listening = true;
    boundPort = webserver::boundPort(sock);
    TAVORA_LOG("HttpListener: Listening on port %i,host %s", boundPort, qPrintable(host));
    spdlog::info("web server listening on port {}{}", boundPort, tls ? " (TLS)" : "");
    hostText = host;
    // Started last, because run reads server, hostText and boundPort without a lock.
    acceptThread = std::thread([this] { run(); });
}

HttpListener::~HttpListener() {
    if (!server) return;
    {
        // Set under the mutex, so that run cannot test the flag, miss the wake-up and sleep on.
        std::lock_guard lock(stopMutex);
        stopped = true;
    }
    stopWake.notify_all();
    // Wakes a blocked accept; the library then closes the socket itself.
    ::shutdown(listenSocket.load(), SHUT_RDWR);
    server->shutdownAll();
    // The thread uses server and the stop members, so it must end before they are destroyed.
    if (acceptThread.joinable()) acceptThread.join();
}

// Serves until stopped. When accepting fails for good (for example the system ran out
// of a resource), the library gives the socket up; bind again after a pause.
void HttpListener::run() {
    for (;;) {
        server->listen_after_bind();
        std::unique_lock lock(stopMutex);
        // Both the pause and the stop check: a stop ends the wait at once, otherwise it gives
        // false after a second and binding is tried.
        if (stopWake.wait_for(lock, std::chrono::seconds(1), [this] { return stopped; })) return;
        QString error;
        // The lock stays held until the new socket is stored in listenSocket, so the destructor
        // either stops the loop before this point or finds the new descriptor to shut down.
        const int sock = webserver::openListeningSocket(hostText, boundPort, error);
        if (sock < 0) {
            TAVORA_LOG("HttpListener: Cannot bind on port %i: %s", boundPort, qPrintable(error));
            continue;
        }
        server->adopt(sock);
        listenSocket = sock;
    }
}
