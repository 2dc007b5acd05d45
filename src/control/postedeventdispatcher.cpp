/*
 * Delivers posted events and then, if asked to wait, sleeps until wakeUp() sets pending under the
 * shared mutex; pending is cleared before the delivery, so a wake-up arriving during it isn't
 * lost.
 */
#include "control/postedeventdispatcher.h"

#include <QCoreApplication>

bool PostedEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags) {
    {
        QMutexLocker lock(&mutex);
        pending = false;
    }
    emit awake();
    QCoreApplication::sendPostedEvents();
    if (!(flags & QEventLoop::WaitForMoreEvents)) return false;
    QMutexLocker lock(&mutex);
    // Anything posted since the delivery above has woken us already.
    if (!pending) {
        emit aboutToBlock();
        // Releases the mutex while asleep, so wakeUp() can get in.
        woken.wait(&mutex);
    }
    return true;
}

void PostedEventDispatcher::wakeUp() {
    QMutexLocker lock(&mutex);
    pending = true;
    woken.wakeAll();
}

void PostedEventDispatcher::interrupt() { wakeUp(); }
