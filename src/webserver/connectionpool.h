#pragma once
// The connection threads of the web server: grows on demand up to maxThreads, keeps
// minThreads idle ones and ends one idle thread beyond that per cleanup interval.
// A connection that finds every thread busy is handed back to the accepting thread
// marked as overflow, so the server can answer "too many connections" at once.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace webserver {

class ConnectionPool : public httplib::TaskQueue {
public:
    ConnectionPool(int minThreads, int maxThreads, int cleanupIntervalMs);
    ~ConnectionPool() override;

    void enqueue(std::function<void()> fn) override;
    void shutdown() override;

    // True while the calling thread runs a connection that found the pool full.
    static bool overflowing();

private:
    void work();

    const int minThreads;
    const int maxThreads;
    const std::chrono::milliseconds cleanupInterval;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended;
    std::deque<std::function<void()>> jobs;
    std::chrono::steady_clock::time_point lastCleanup;
    int threads = 0;
    int idle = 0;
    int connections = 0;  // accepted and not yet finished
    bool stopping = false;
};

}  // namespace webserver
