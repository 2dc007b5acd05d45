// TavoraLauncher: flips the machine-wide automatic start of the receiver. No window,
// no event loop; exits 0 whatever happens (without write rights nothing changes).
#include <QCoreApplication>

#include "autorun.h"

int main(int argc, char* argv[]) {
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
