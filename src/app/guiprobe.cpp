/*
 * Measures how long queued calls wait before the GUI thread runs them. A detached thread posts the
 * calls and writes the reports, while each call records its own wait on the GUI thread. The two
 * sides share only a pair of atomics, which every report resets to zero.
 */
#include "app/guiprobe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <atomic>
#include <chrono>
#include <thread>

#include "app/config.h"

namespace tavora {

void startGuiProbeIfAsked() {
    if (qEnvironmentVariableIntValue("TAVORA_GUI_PROBE") != 1) return;
    // Tests ask for shorter report windows; 10 s otherwise.
    const int reportMs = qEnvironmentVariableIntValue("TAVORA_GUI_PROBE_REPORT_MS") > 0
                             ? qEnvironmentVariableIntValue("TAVORA_GUI_PROBE_REPORT_MS")
                             : 10000;
    // Lives until the process ends, like the other process-wide helpers.
    std::thread([reportMs] {
        // Static, so a call still queued can reach them without capturing anything from the
        // thread's stack.
        static std::atomic<qint64> maxWaitMs{0};
        static std::atomic<int> calls{0};
        QElapsedTimer window;
        window.start();
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            QElapsedTimer posted;
            posted.start();
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [posted] {
                    const qint64 waited = posted.elapsed();
                    qint64 seen = maxWaitMs.load();
                    // A failed exchange reloads seen: if a report resets 30 to 0 while 50 is being
                    // stored, the loop retries against 0.
                    while (waited > seen && !maxWaitMs.compare_exchange_weak(seen, waited)) {
                    }
                    ++calls;
                },
                Qt::QueuedConnection);
            // Checked once per 200 ms round, so a 500 ms window reports after about 600 ms.
            if (window.elapsed() >= reportMs) {
                TAVORA_LOG("gui probe: max wait %lld ms over %d calls", maxWaitMs.exchange(0),
                           calls.exchange(0));
                window.restart();
            }
        }
    }).detach();
}

}  // namespace tavora
