/*
 * Looks for webserver.ini itself, so a "webserver" folder beside the program that lacks it is
 * passed over for the installed directory.
 */
#include "webserver/webserverlocation.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace webserver {

QString directory() {
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/webserver");
    if (QFileInfo::exists(beside + QStringLiteral("/webserver.ini"))) return beside;
    return QStringLiteral(TAVORA_INSTALLED_DATA_DIR "/webserver");
}

QString configFile() { return directory() + QStringLiteral("/webserver.ini"); }

}  // namespace webserver
