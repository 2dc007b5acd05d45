#pragma once
// The installer is handed to the opener from a folder only this user can enter, so
// that nothing can swap the file between its check and its start.
#include <QByteArray>
#include <QString>

namespace updater {
// Copies `file` as `name` into a new folder (mode 0700, made by mkdtemp under the
// runtime directory, else the cache directory) and returns the copy's path with the
// SHA-256 (lower-case hexadecimal) of exactly the bytes written; empty with `why` on
// failure. `name` must be a plain file name.
QString copyToPrivateFolder(const QString& file, const QString& name, QByteArray& sha256,
                            QString& why);
}  // namespace updater
