#pragma once
// The thread on which the control and mirror-data servers listen and accept, and on
// which their pools create and free the connection handlers. A GUI thread that is busy
// (painting, re-reading the keymap) then never delays a sender's new connection. Lives
// until the process ends; nothing on it waits for the GUI thread.
#include <QObject>
#include <QThread>
#include <functional>

class AcceptThread : public QThread {
    Q_OBJECT
public:
    AcceptThread();
    ~AcceptThread() override;

    // Runs `work` on this thread and returns when it has run. Never from this thread.
    void runAndWait(const std::function<void()>& work);
    // Queues `work` to this thread.
    void post(std::function<void()> work);

private:
    QObject* anchor;  // lives in this thread: the target of the queued calls
};
