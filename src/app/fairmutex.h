#pragma once
// A mutex that hands itself over in the order of arrival. The input lock is taken per
// typed character by one sender while others wait for a single event; with a plain
// mutex the typist could take it again at once, over and over, and starve them.
#include <QMutex>
#include <QWaitCondition>

class FairMutex {
public:
    void lock() {
        QMutexLocker guard(&mutex);
        const quint64 ticket = nextTicket++;
        while (ticket != serving)
            turn.wait(&mutex);
    }
    void unlock() {
        QMutexLocker guard(&mutex);
        ++serving;
        turn.wakeAll();
    }

private:
    QMutex mutex;
    QWaitCondition turn;
    quint64 nextTicket = 0;
    quint64 serving = 0;
};
