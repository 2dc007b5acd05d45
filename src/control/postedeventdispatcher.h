#pragma once
// The event dispatcher of a connection thread. Such a thread only ever needs the events
// posted to it (the hand-over of its socket, quit) and waits for its bytes in the kernel
// itself, so this dispatcher delivers posted events and sleeps on a condition in
// between. It opens no descriptor: a thread per connection must not take one more from
// a process that is running out of them. Socket notifiers and timers are ignored.
#include <QAbstractEventDispatcher>
#include <QMutex>
#include <QWaitCondition>

class PostedEventDispatcher : public QAbstractEventDispatcher {
    Q_OBJECT
public:
    using QAbstractEventDispatcher::QAbstractEventDispatcher;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
    void registerSocketNotifier(QSocketNotifier*) override {}
    void unregisterSocketNotifier(QSocketNotifier*) override {}
    void registerTimer(int, qint64, Qt::TimerType, QObject*) override {}
    bool unregisterTimer(int) override { return false; }
    bool unregisterTimers(QObject*) override { return false; }
    QList<TimerInfo> registeredTimers(QObject*) const override { return {}; }
    int remainingTime(int) override { return -1; }
    void wakeUp() override;
    void interrupt() override;

private:
    QMutex mutex;
    QWaitCondition woken;
    bool pending = false;  // a wake-up since the last wait; guarded by mutex
};
