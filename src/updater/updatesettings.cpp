/*
 * Supplies the updater's settings. Service address, public key file and the plain HTTP switch have
 * build-time values that environment variables override, read anew on each call; the version
 * number to skip is kept in an INI file instead.
 */
#include "updater/updatesettings.h"

#include <QSettings>
#include <QStandardPaths>

#include "app/version.h"

namespace updater {
namespace {
// A variable that is set but empty still wins over the fallback. For publicKeyFile() that means an
// empty path, which loadKey() refuses.
QString fromEnvironment(const char* name, const char* fallback) {
    if (qEnvironmentVariableIsSet(name)) return qEnvironmentVariable(name);
    return QString::fromUtf8(fallback);
}
}  // namespace

QString endpoint() {
    static const QString host = QStringLiteral(TAVORA_UPDATE_HOST);
    const QString built =
        host.isEmpty()
            ? QString()
            : QStringLiteral("http://%1:8001/app/help/upload/WindowsTavoraUpdate.php").arg(host);
    if (qEnvironmentVariableIsSet("TAVORA_UPDATE_URL"))
        return qEnvironmentVariable("TAVORA_UPDATE_URL");
    return built;
}

QString publicKeyFile() { return fromEnvironment("TAVORA_UPDATE_PUBKEY", TAVORA_UPDATE_PUBKEY); }

bool plainHttpAllowed() {
    // Once set, the variable decides alone: only "1" allows HTTP, while "0", "true" or empty text
    // forbid it whatever the build says.
    if (qEnvironmentVariableIsSet("TAVORA_UPDATE_ALLOW_HTTP"))
        return qEnvironmentVariable("TAVORA_UPDATE_ALLOW_HTTP") == QLatin1String("1");
    return TAVORA_UPDATE_ALLOW_HTTP != 0;
}

QString applicationKey() { return QStringLiteral(TAVORA_UPDATE_APP_KEY); }
QString applicationName() { return QStringLiteral("TavoraServer"); }
QString versionCode() { return QStringLiteral("2"); }
QString versionName() { return QStringLiteral(TAVORA_VERSION); }

bool acceptableUrl(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") ||
           (scheme == QLatin1String("http") && plainHttpAllowed());
}

QString iniFile() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/Tavora.ini");
}

int skipVersionNumber() {
    QSettings settings(iniFile(), QSettings::IniFormat);
    // Gives 0 when nothing is stored or the stored text is not a number.
    return settings.value(QStringLiteral("Update/SkipVersionNumber"), 0).toInt();
}

void setSkipVersionNumber(int code) {
    QSettings settings(iniFile(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("Update/SkipVersionNumber"), code);
}

}  // namespace updater
