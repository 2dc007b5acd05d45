// TavoraLauncher: flips the machine-wide automatic start of the receiver. No window,
// no event loop; exits 0 whatever happens (without write rights nothing changes).
// --help and --version only print; any other option is refused and changes nothing.
#include <QCoreApplication>
#include <cstdio>
#include <cstring>

#include "autorun.h"

namespace {
constexpr const char* kUsage =
    "Usage: TavoraLauncher [--help | --version]\n"
    "Turns the machine-wide automatic start of TavoraServer on when it is off and off\n"
    "when it is on (the entry TavoraServer.desktop in the first folder of\n"
    "XDG_CONFIG_DIRS + /autostart, usually /etc/xdg/autostart; needs root, and does\n"
    "nothing without the rights). Started without arguments it makes that one change.\n";

// The exit code when the arguments asked for something other than the toggle, else -1.
int answerArguments(int argc, char* argv[]) {
    if (argc < 2) return -1;
    const char* arg = argv[1];
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (std::strcmp(arg, "--version") == 0 || std::strcmp(arg, "-v") == 0) {
        std::printf("TavoraLauncher %s\n", TAVORA_LAUNCHER_VERSION);
        return 0;
    }
    std::fprintf(stderr, "TavoraLauncher: unknown argument %s (try --help); nothing changed\n",
                 arg);
    return 2;
}
}  // namespace

int main(int argc, char* argv[]) {
    if (const int answered = answerArguments(argc, argv); answered >= 0) return answered;
    QCoreApplication app(argc, argv);
    const QString entry = autorun::entryPath();
    if (autorun::isAutoRun(entry)) {
        autorun::setAutoRun(entry, false, QString());
    } else {
        autorun::setAutoRun(entry, true,
                            autorun::receiverPath(QCoreApplication::applicationFilePath()));
    }
    return 0;
}
