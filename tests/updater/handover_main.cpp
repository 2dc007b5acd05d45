// One whole update the way the receiver runs it: the check with this build's settings
// (moved to a test service by TAVORA_UPDATE_URL), Upgrade pressed on the offer, the
// download, the checks and the hand-over. Exit code: the event loop's (0 after the
// hand-over), 3 when the installer was refused, 4 when nothing was offered in time.
#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include "app/config.h"
#include "updater/UpdateManager.h"
#include "updater/UpdateMessageDialog.h"
#include "updater/VersionUpdate.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    UpdateManager manager;
    QObject::connect(manager.versionUpdate(), &VersionUpdate::EventNewVersion, &app, [&] {
        // The operator presses Upgrade once the offer is on screen.
        QTimer::singleShot(0, &app, [&] {
            manager.messageDialog()->findChild<QPushButton*>(QStringLiteral("BtnOk"))->click();
        });
    });
    QObject::connect(manager.versionUpdate(), &VersionUpdate::EventCheckingFileFailed, &app, [] {
        TAVORA_LOG("handover: installer refused");
        QApplication::exit(3);
    });
    QTimer::singleShot(60000, &app, [] { QApplication::exit(4); });
    manager.checkWithBuildSettings();
    return app.exec();
}
