#include "app/commandline.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>
#include <cstring>

#include "app/version.h"

namespace tavora {

int answerCommandLine(int argc, char* argv[]) {
    bool asked = false;
    for (int i = 1; i < argc; ++i) {
        asked = asked || std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0 ||
                std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-v") == 0;
    }
    if (!asked) return -1;

    // A plain core application: no display, no lock, no services.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("TavoraServer"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TAVORA_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Wireless screen-sharing receiver: shows what senders on the local network mirror or "
        "send.\n"
        "Started without options it runs in the system tray; it has no options of its own\n"
        "besides these (Qt's options such as -platform are passed on).\n"
        "It refuses to run as root unless --allow-root is given or TAVORA_ALLOW_ROOT=1 is set."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.parse(QCoreApplication::arguments());  // unknown options belong to Qt
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("TavoraServer %s\n", TAVORA_VERSION);
        return 0;
    }
    return -1;
}

}  // namespace tavora
