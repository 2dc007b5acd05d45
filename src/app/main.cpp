// TavoraServer entry: brings the process up in a fixed order and runs the event loop.
#include <spdlog/spdlog.h>
#include <QApplication>

#include "app/Server.h"
#include "app/commandline.h"
#include "app/config.h"
#include "app/guiprobe.h"
#include "app/language.h"
#include "app/singleinstance.h"
#include "app/structuredlog.h"
#include "app/theme.h"
#include "crash/crashinfor.h"
#include "presentation/client_window_manager.h"
#include "shell/messagebox.h"

namespace {
// The refusal shown when another instance already runs.
int singleInstanceTest() {
    if (tavora::acquireSingleInstance(tavora::defaultLockDirectory()) == 0) return 0;
    messageBox::showMessage(QObject::tr("str_already_running"));
    return -1;
}
}  // namespace

int main(int argc, char* argv[]) {
    if (const int answered = tavora::answerCommandLine(argc, argv); answered >= 0) return answered;
    TAVORA_LOG("App run begin....");
    qputenv("QT_BEARER_POLL_TIMEOUT", "-1");
    CrashInfor::install(CrashInfor::defaultCrashDirectory(), CrashInfor::defaultHelperPath());

    QApplication app(argc, argv);
    setlanguage(app);
    const bool logFileOpen =
        tavora::setUpStructuredLog(tavora::logDirectory(QCoreApplication::applicationDirPath()));
    loadTheme(app);
    QApplication::setQuitOnLastWindowClosed(false);

    if (singleInstanceTest() != 0) {
        tavora::shutDownStructuredLog();
        return -1;
    }
    spdlog::info("TavoraServer {} starting, pid {}{}", "1.0.0.0831",
                 QCoreApplication::applicationPid(), logFileOpen ? "" : " (log file unavailable)");

    int result;
    {
        Server server;
        // The window manager lives on this (GUI) thread and asks the services to drop
        // or stop senders that leave the screen.
        client_window_manager::instance()->setServer(&server);
        spdlog::info("services started");
        tavora::startGuiProbeIfAsked();
        TAVORA_LOG("App run over....");
        result = app.exec();
        spdlog::info("event loop ended with {}", result);
    }
    tavora::shutDownStructuredLog();
    return result;
}
