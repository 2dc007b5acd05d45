// TavoraServer entry: brings the process up in a fixed order and runs the event loop.
#include <malloc.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include <QApplication>

#include "app/Server.h"
#include "app/commandline.h"
#include "app/config.h"
#include "app/guiprobe.h"
#include "app/instancechannel.h"
#include "app/language.h"
#include "app/qpaplatform.h"
#include "app/rootguard.h"
#include "app/servicestatus.h"
#include "app/settings.h"
#include "app/singleinstance.h"
#include "app/structuredlog.h"
#include "app/termination.h"
#include "app/theme.h"
#include "app/workdir.h"
#include "crash/crashinfor.h"
#include "fleet/orders.h"
#include "presentation/client_window_manager.h"
#include "shell/messagebox.h"
#include "shell/shellmetrics.h"
#include "shell/tavoramain.h"

namespace {
// An orderly exit asked for by a signal ends by force after this long (longer in
// sanitized builds, whose leak check is part of the exit).
#ifdef __SANITIZE_ADDRESS__
constexpr int kExitDeadlineMs = 30000;
#else
constexpr int kExitDeadlineMs = 5000;
#endif

// Every connection costs descriptors (its socket, its thread's wake-up pipe); take all
// the system grants this process instead of the usual small default.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) == 0)
        TAVORA_LOG("descriptor limit raised from %llu to %llu", (unsigned long long)before,
                   (unsigned long long)limit.rlim_cur);
}

// Every sender's decode and share threads would each get a heap arena of their own, and
// freed pictures then stay in arenas no one uses any more: a room's day of shares grows
// the process without bound. A few shared arenas give the memory back.
void boundHeapArenas() {
    if (!std::getenv("MALLOC_ARENA_MAX")) mallopt(M_ARENA_MAX, 2);
}

// The network services run on threads of their own for the whole run and are never
// stopped, so the process must not destroy its static objects (the settings cache, the
// audio outputs' list, Qt's own) under them: everything worth keeping is written by
// now, and the process ends without running those destructors.
[[noreturn]] void endProcess(int result) {
    fflush(nullptr);
    _exit(result);
}

// Sanitized builds look for memory lost while the receiver ran, once the event loop has
// ended and while the services (alive for the whole process) are still reachable.
void checkForLeaks() {
#ifdef __SANITIZE_ADDRESS__
    __lsan_do_leak_check();
#endif
}

// How often a service manager hears which ports are up.
constexpr int kServiceStatusRefreshMs = 30000;

// How long a second start waits for the running instance to answer; that instance may
// still be starting, and answers once its event loop runs.
constexpr int kRaiseWaitMs = 10000;

// A second start (the desktop entry used again) asks the running instance to bring its
// window up; the refusal is shown when that instance declines or cannot be reached.
int singleInstanceTest() {
    if (tavora::acquireSingleInstance(tavora::defaultLockDirectory()) == 0) return 0;
    const QString channel = tavora::instanceChannelFolder(tavora::defaultLockDirectory());
    if (tavora::askRunningInstanceToRaise(channel, kRaiseWaitMs) == tavora::RaiseResult::Raised) {
        TAVORA_LOG("another instance runs: its main window was raised");
        return -1;
    }
    messageBox::showMessage(QObject::tr("str_already_running"));
    return -1;
}
}  // namespace

int main(int argc, char* argv[]) {
    if (const int answered = tavora::answerCommandLine(argc, argv); answered >= 0) return answered;
    if (const std::string refusal = tavora::rootRefusal(
            geteuid(), tavora::rootAllowed(argc, argv, std::getenv("TAVORA_ALLOW_ROOT")));
        !refusal.empty()) {
        std::fputs(refusal.c_str(), stderr);
        return 1;
    }
    TAVORA_LOG("App run begin....");
    qputenv("QT_BEARER_POLL_TIMEOUT", "-1");
    raiseDescriptorLimit();
    boundHeapArenas();
    CrashInfor::install(CrashInfor::defaultCrashDirectory(), CrashInfor::defaultHelperPath());

    // Before the application object: it picks its platform when made.
    if (const char* platform = tavora::preferredQpaPlatform(
            std::getenv("QT_QPA_PLATFORM"), std::getenv("XDG_SESSION_TYPE"),
            std::getenv("WAYLAND_DISPLAY"), std::getenv("DISPLAY"))) {
        qputenv("QT_QPA_PLATFORM", platform);
        TAVORA_LOG("Wayland desktop with Xwayland: the windows go on Xwayland, where they stack");
    }
    QApplication app(argc, argv);
    if (QGuiApplication::platformName() == QLatin1String("wayland"))
        TAVORA_LOG(
            "windows on Wayland itself: the desktop decides their order and places, so "
            "the PC's controls may stay under a sender's screen");
    // Relative paths on the command line are Qt's and read by now; from here on the
    // process works in a folder of its own, whatever folder it was started in.
    tavora::enterPrivateWorkDirectory();
    setlanguage(app);
    const bool logFileOpen =
        tavora::setUpStructuredLog(tavora::logDirectory(QCoreApplication::applicationDirPath()));
    loadTheme(app);
    shell::installFontFallbacks();
    QApplication::setQuitOnLastWindowClosed(false);
    tavora::quitOnTerminationSignals(kExitDeadlineMs);

    if (singleInstanceTest() != 0) {
        tavora::shutDownStructuredLog();
        return -1;
    }
    spdlog::info("TavoraServer {} starting, pid {}{}", "1.0.0.0831",
                 QCoreApplication::applicationPid(), logFileOpen ? "" : " (log file unavailable)");

    settings::applyPasswordPolicy();

    int result;
    {
        // Open from here on, so a second start during start-up waits for the window
        // instead of being refused (it is answered once the event loop runs); closed,
        // its socket removed, before the guard is given up.
        TavoraMain* window = nullptr;
        tavora::InstanceChannel channel(
            [&window] { return window && window->raiseFromElsewhere(); });
        channel.listen(tavora::instanceChannelFolder(tavora::defaultLockDirectory()));
        // The window manager must live on this (GUI) thread: made here, before any
        // service can ask for a sender's window from a network thread.
        client_window_manager::instance();
        Server server;
        // It asks the services to drop or stop senders that leave the screen.
        client_window_manager::instance()->setServer(&server);
        spdlog::info("services started");
        {
            // Made after the services and gone before them.
            TavoraMain mainWindow;
            mainWindow.show();
            window = &mainWindow;
            tavora::startGuiProbeIfAsked();
            tavora::startServiceStatusReports(kServiceStatusRefreshMs);
            TAVORA_LOG("App run over....");
            result = app.exec();
            window = nullptr;
            checkForLeaks();
        }
        spdlog::info("event loop ended with {}", result);
    }
    tavora::shutDownStructuredLog();
    tavora::releaseSingleInstance();
    if (fleet::restartAsked()) fleet::restartNow(argv);
    endProcess(result);
}
