/*
 * Starts a thread with an event loop and runs work on it through calls queued to an object that
 * lives there.
 */
#include "control/acceptthread.h"

#include <QMetaObject>

AcceptThread::AcceptThread() : anchor(new QObject) {
    setObjectName(QStringLiteral("accept"));
    anchor->moveToThread(this);
    start(QThread::InheritPriority);
}

AcceptThread::~AcceptThread() {
    quit();
    wait();
    // Deleted only after wait(), when its thread no longer runs events for it.
    delete anchor;
}

void AcceptThread::runAndWait(const std::function<void()>& work) {
    Q_ASSERT(QThread::currentThread() != this);
    // Capturing by reference works only because the call blocks until the work has run.
    QMetaObject::invokeMethod(
        anchor, [&work] { work(); }, Qt::BlockingQueuedConnection);
}

void AcceptThread::post(std::function<void()> work) {
    QMetaObject::invokeMethod(anchor, std::move(work), Qt::QueuedConnection);
}
