/*
 * Turns a termination signal into an ordinary event-loop quit by way of a pipe. The handler only
 * records the signal and writes one byte, because little else may be done in signal context. The
 * notifier reads that byte on the event loop's side, starts the deadline thread and then asks the
 * application to quit. The application object must exist before the set-up call.
 */
#include "app/termination.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <thread>

#include "app/config.h"

namespace {
int wakePipe[2] = {-1, -1};
volatile sig_atomic_t requested = 0;

void onTerminationSignal(int sig) {
    if (requested) {
        // Asked again while the orderly exit runs: end now, as the signal would.
        signal(sig, SIG_DFL);
        // The signal is blocked while its handler runs, so the default action strikes as soon as
        // the handler returns.
        raise(sig);
        return;
    }
    requested = sig;
    const char byte = char(sig);
    // write() may change errno under the code that was interrupted, so it is put back.
    const int saved = errno;
    [[maybe_unused]] ssize_t n = write(wakePipe[1], &byte, 1);
    errno = saved;
}
}  // namespace

namespace tavora {
void quitOnTerminationSignals(int deadlineMs) {
    // Non-blocking, so the handler can't hang on a full pipe.
    if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        TAVORA_LOG("termination signals keep their default action (no pipe)");
        return;
    }
    auto* notifier =
        new QSocketNotifier(wakePipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, deadlineMs] {
        char byte = 0;
        if (read(wakePipe[0], &byte, 1) != 1) return;
        notifier->setEnabled(false);
        const int sig = int(byte);
        TAVORA_LOG("signal %d received, quitting", sig);
        // Nothing a stuck service does may keep the process from ending.
        std::thread([deadlineMs, sig] {
            std::this_thread::sleep_for(std::chrono::milliseconds(deadlineMs));
            fprintf(stderr, "exit still running after %d ms, ending now\n", deadlineMs);
            // Skips destructors and exit handlers, which might be what is stuck. The status
            // follows the shell's custom: SIGTERM, 15, gives 143.
            _exit(128 + sig);
        }).detach();
        QCoreApplication::quit();
    });
    // Installed last, when the pipe and its reader exist.
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        sigaction(s, &action, nullptr);
}
}  // namespace tavora
