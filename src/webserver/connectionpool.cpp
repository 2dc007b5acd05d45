/*
 * Runs queued connections on detached threads started on demand; one beyond maxThreads runs inside
 * enqueue itself, with a thread-local flag set for its duration. One mutex guards the queue and
 * the counters: enqueue counts a connection in, work counts it out after serving it. Shutdown
 * refuses new jobs, but those already queued still run before the threads leave.
 */
#include "webserver/connectionpool.h"

#include <algorithm>
#include <thread>

namespace webserver {
namespace {
thread_local bool overflowJob = false;
}

ConnectionPool::ConnectionPool(int minThreads, int maxThreads, int cleanupIntervalMs)
    : minThreads(std::max(0, minThreads)),
      maxThreads(std::max(1, maxThreads)),
      cleanupInterval(std::max(1, cleanupIntervalMs)),
      lastCleanup(std::chrono::steady_clock::now()) {}

ConnectionPool::~ConnectionPool() { shutdown(); }

bool ConnectionPool::overflowing() { return overflowJob; }

void ConnectionPool::enqueue(std::function<void()> fn) {
    {
        std::unique_lock lock(mutex);
        if (stopping) return;
        // Counted from acceptance to the end of service: a thread just started for a
        // queued connection must not count twice.
        if (connections < maxThreads) {
            ++connections;
            jobs.push_back(std::move(fn));
            // Idle threads suffice only if they cover the whole queue: with 1 idle and 2 jobs
            // waiting, another thread is started.
            if (idle >= int(jobs.size()) || threads >= maxThreads) {
                wake.notify_one();
                return;
            }
            ++threads;
            try {
                std::thread([this] { work(); }).detach();
            } catch (...) {
                // No thread to be had: this connection is treated as one too many.
                --threads;
                --connections;
                // The lock has been held since the push, so the last job is still this one.
                fn = std::move(jobs.back());
                jobs.pop_back();
                lock.unlock();
                overflowJob = true;
                fn();
                overflowJob = false;
            }
            return;
        }
    }
    overflowJob = true;
    fn();
    overflowJob = false;
}

void ConnectionPool::work() {
    std::unique_lock lock(mutex);
    for (;;) {
        while (jobs.empty() && !stopping) {
            ++idle;
            const auto status = wake.wait_for(lock, cleanupInterval);
            --idle;
            const auto now = std::chrono::steady_clock::now();
            // idle no longer counts this thread, so it ends only if minThreads others are waiting.
            if (status == std::cv_status::timeout && jobs.empty() && idle >= minThreads &&
                now - lastCleanup >= cleanupInterval) {
                lastCleanup = now;
                --threads;
                ended.notify_all();
                return;
            }
        }
        if (jobs.empty()) break;  // stopping
        auto fn = std::move(jobs.front());
        jobs.pop_front();
        lock.unlock();
        try {
            fn();
        } catch (...) {
        }
        lock.lock();
        --connections;
    }
    --threads;
    // Notified with the lock held: the thread is detached, and once shutdown returns the pool may
    // be destroyed.
    ended.notify_all();
}

void ConnectionPool::shutdown() {
    std::unique_lock lock(mutex);
    stopping = true;
    wake.notify_all();
    ended.wait(lock, [this] { return threads == 0; });
}

}  // namespace webserver
