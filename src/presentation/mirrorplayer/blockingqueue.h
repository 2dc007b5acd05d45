#pragma once
// Bounded queue between the mirror receiver thread (put) and the decode thread
// (take). A full queue blocks the putter, which stops the socket reads: a slow
// decoder throttles the sender instead of growing memory.
#include <QDeadlineTimer>
#include <QMutex>
#include <QWaitCondition>
#include <deque>

template <typename T>
class BlockingQueue {
public:
    explicit BlockingQueue(int capacity = 5, int threshold = 0)
        : capacity_(capacity), threshold_(threshold <= capacity ? threshold : 0) {}

    void put(T item) {
        QMutexLocker lock(&mutex_);
        while (!closed_ && int(items_.size()) >= capacity_)
            notFull_.wait(&mutex_);
        if (closed_) return;
        items_.push_back(std::move(item));
        if (int(items_.size()) >= threshold_) notEmpty_.wakeAll();
    }

    // Blocks while empty; a default-constructed T when woken with nothing to take.
    T take() {
        QMutexLocker lock(&mutex_);
        if (!closed_ && items_.empty()) notEmpty_.wait(&mutex_);
        return takeLocked();
    }

    // The same, waiting at most `ms` milliseconds (not at all when `ms` <= 0).
    T take(int ms) {
        QMutexLocker lock(&mutex_);
        if (!closed_ && items_.empty() && ms > 0)
            notEmpty_.wait(&mutex_, QDeadlineTimer(ms, Qt::PreciseTimer));
        return takeLocked();
    }

    void clear() {
        QMutexLocker lock(&mutex_);
        items_.clear();
        notFull_.wakeAll();
    }

    // Releases every waiter for good (used when the owner goes away).
    void close() {
        QMutexLocker lock(&mutex_);
        closed_ = true;
        notFull_.wakeAll();
        notEmpty_.wakeAll();
    }

    // A capacity below the threshold lowers the threshold; a threshold above the
    // capacity is refused.
    void setCapacity(int capacity) {
        QMutexLocker lock(&mutex_);
        capacity_ = capacity;
        if (threshold_ > capacity_) threshold_ = capacity_;
        notFull_.wakeAll();
    }
    bool setThreshold(int threshold) {
        QMutexLocker lock(&mutex_);
        if (threshold > capacity_) return false;
        threshold_ = threshold;
        return true;
    }

    int size() const {
        QMutexLocker lock(&mutex_);
        return int(items_.size());
    }
    int capacity() const {
        QMutexLocker lock(&mutex_);
        return capacity_;
    }

private:
    T takeLocked() {
        if (items_.empty()) return T();
        T item = std::move(items_.front());
        items_.pop_front();
        if (int(items_.size()) < capacity_) notFull_.wakeAll();
        return item;
    }

    mutable QMutex mutex_;
    QWaitCondition notFull_;
    QWaitCondition notEmpty_;
    std::deque<T> items_;
    int capacity_;
    int threshold_;
    bool closed_ = false;
};
