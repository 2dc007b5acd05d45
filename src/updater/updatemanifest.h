#pragma once
// The signed manifest published beside an installer ("<app_url>.manifest", with its
// detached signature in "<app_url>.manifest.sig"). The update service's answer is not
// signed, so what decides whether an installer may run comes from here:
//
//   sha256=<SHA-256 of the installer, 64 hexadecimal digits>
//   version_code=<the version's code, decimal>
//   file=<the installer's file name: the last segment of app_url's path>
//
// One "key=value" per line (LF or CR LF), each key once, all three present; other
// keys are ignored so that later releases may add some.
#include <QByteArray>
#include <QString>
#include <optional>

namespace updater {

inline constexpr qint64 kMaxManifestSize = 4096;

struct UpdateManifest {
    QByteArray sha256;  // lower-case hexadecimal
    int versionCode = 0;
    QString fileName;
};

// The manifest's fields, or nothing with the reason in `why`.
std::optional<UpdateManifest> parseManifest(const QByteArray& text, QString& why);

}  // namespace updater
