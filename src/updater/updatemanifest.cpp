/*
 * Turns manifest text into checked fields, stopping at the first fault so that a caller never gets
 * a half-filled result. `seen` serves twice: during the loop it refuses repeated keys, and at the
 * end it shows whether the required ones came.
 */
#include "updater/updatemanifest.h"

#include <QList>
#include <QSet>

namespace updater {
namespace {
// Accepts lower case only, so the text is lowered beforehand. Empty text passes, which is why the
// length is tested as well.
bool isHex(const QByteArray& text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}
}  // namespace

std::optional<UpdateManifest> parseManifest(const QByteArray& text, QString& why) {
    if (text.size() > kMaxManifestSize) {
        why = QStringLiteral("manifest larger than %1 bytes").arg(kMaxManifestSize);
        return std::nullopt;
    }
    UpdateManifest manifest;
    QSet<QByteArray> seen;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        // Text ending in a newline splits into a last empty piece, so empty lines must be allowed.
        if (line.isEmpty()) continue;
        const qsizetype eq = line.indexOf('=');
        // -1 means no "=" and 0 an empty key. Only the first "=" divides the line: "file=a=b.bin"
        // gives the value "a=b.bin".
        if (eq <= 0) {
            why = QStringLiteral("manifest line without key=value");
            return std::nullopt;
        }
        const QByteArray key = line.left(eq);
        const QByteArray value = line.mid(eq + 1);
        // Tested before the key is looked at, so repeats of ignored keys are refused too.
        if (seen.contains(key)) {
            why = QStringLiteral("manifest key %1 given twice").arg(QString::fromLatin1(key));
            return std::nullopt;
        }
        seen.insert(key);
        if (key == "sha256") {
            manifest.sha256 = value.toLower();
            if (manifest.sha256.size() != 64 || !isHex(manifest.sha256)) {
                why = QStringLiteral("manifest sha256 is not 64 hexadecimal digits");
                return std::nullopt;
            }
        } else if (key == "version_code") {
            bool ok = false;
            manifest.versionCode = value.toInt(&ok);
            // toInt also fails on a number too large for int, so 2147483648 is refused just like
            // "0" or "abc".
            if (!ok || manifest.versionCode <= 0) {
                why = QStringLiteral("manifest version_code is not a positive number");
                return std::nullopt;
            }
        } else if (key == "file") {
            manifest.fileName = QString::fromUtf8(value);
            // The same names are refused by copyToPrivateFolder(), which appends its name to a
            // folder path.
            if (manifest.fileName.isEmpty() || manifest.fileName.contains(QLatin1Char('/')) ||
                manifest.fileName == QLatin1String(".") ||
                manifest.fileName == QLatin1String("..")) {
                why = QStringLiteral("manifest file is not a plain file name");
                return std::nullopt;
            }
        }
    }
    for (const char* key : {"sha256", "version_code", "file"}) {
        if (!seen.contains(key)) {
            why = QStringLiteral("manifest without %1").arg(QLatin1String(key));
            return std::nullopt;
        }
    }
    return manifest;
}

}  // namespace updater
