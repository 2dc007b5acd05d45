#pragma once
// Bounded queue between the mirror receiver thread (put) and the decode thread
// (take). A full queue blocks the putter, which stops the socket reads: a slow
// decoder throttles the sender instead of growing memory. The standard mutex and
// condition variable (not Qt's) let the thread checker see the hand-over: Qt's wait
// releases its mutex inside the Qt library, where the checker cannot follow.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

template <typename T>
class BlockingQueue {
public:
    explicit BlockingQueue(int capacity = 5, int threshold = 0)
        : capacity_(capacity), threshold_(threshold <= capacity ? threshold : 0) {}

    void put(T item) {
        std::unique_lock lock(mutex_);
        while (!closed_ && int(items_.size()) >= capacity_)
            notFull_.wait(lock);
        if (closed_) return;
        items_.push_back(std::move(item));
        if (int(items_.size()) >= threshold_) notEmpty_.notify_all();
    }

    // Never blocks: false (and nothing queued) when full or closed.
    bool tryPut(T item) {
        std::unique_lock lock(mutex_);
        if (closed_ || int(items_.size()) >= capacity_) return false;
        items_.push_back(std::move(item));
        if (int(items_.size()) >= threshold_) notEmpty_.notify_all();
        return true;
    }

    // Blocks while empty; a default-constructed T when woken with nothing to take.
    T take() {
        std::unique_lock lock(mutex_);
        if (!closed_ && items_.empty()) notEmpty_.wait(lock);
        return takeLocked();
    }

    // The same, waiting at most `ms` milliseconds (not at all when `ms` <= 0).
    T take(int ms) {
        std::unique_lock lock(mutex_);
        if (!closed_ && items_.empty() && ms > 0)
            notEmpty_.wait_for(lock, std::chrono::milliseconds(ms));
        return takeLocked();
    }

    void clear() {
        std::lock_guard lock(mutex_);
        items_.clear();
        notFull_.notify_all();
    }

    // Releases every waiter for good (used when the owner goes away).
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        notFull_.notify_all();
        notEmpty_.notify_all();
    }

    // A capacity below the threshold lowers the threshold; a threshold above the
    // capacity is refused.
    void setCapacity(int capacity) {
        std::lock_guard lock(mutex_);
        capacity_ = capacity;
        if (threshold_ > capacity_) threshold_ = capacity_;
        notFull_.notify_all();
    }
    bool setThreshold(int threshold) {
        std::lock_guard lock(mutex_);
        if (threshold > capacity_) return false;
        threshold_ = threshold;
        return true;
    }

    int size() const {
        std::lock_guard lock(mutex_);
        return int(items_.size());
    }
    int capacity() const {
        std::lock_guard lock(mutex_);
        return capacity_;
    }

private:
    T takeLocked() {
        if (items_.empty()) return T();
        T item = std::move(items_.front());
        items_.pop_front();
        if (int(items_.size()) < capacity_) notFull_.notify_all();
        return item;
    }

    mutable std::mutex mutex_;
    std::condition_variable notFull_;
    std::condition_variable notEmpty_;
    std::deque<T> items_;
    int capacity_;
    int threshold_;
    bool closed_ = false;
};
