#pragma once
// The web server's listener: reads the "listener" group of webserver.ini, binds and
// serves every request through the handler on a pool of connection threads.
#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "webserver/httprequesthandler.h"

class QSettings;
namespace webserver {
class ConnectionServer;
}

class HttpListener : public QObject {
    Q_OBJECT
public:
    // settings: positioned on the "listener" group; relative key and certificate
    // paths are taken relative to the directory of its file.
    HttpListener(QSettings* settings, HttpRequestHandler* handler, QObject* parent = nullptr);
    ~HttpListener() override;

    bool isListening() const { return listening; }
    int port() const { return boundPort; }

private:
    void run();

    std::unique_ptr<webserver::ConnectionServer> server;
    std::thread acceptThread;  // runs the library's accept loop
    std::atomic<int> listenSocket{-1};
    QString hostText;
    bool listening = false;
    int boundPort = 0;
    std::mutex stopMutex;
    std::condition_variable stopWake;
    bool stopped = false;  // guarded by stopMutex
};
