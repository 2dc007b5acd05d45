#pragma once
// Checks that keep the web server inside its document root, whatever a client
// writes into the request path.
#include <QByteArray>
#include <QString>

namespace webserver {
// True when a raw (undecoded) request path must be refused: it does not start with
// "/", or it or its percent-decoded form holds a NUL, a backslash or a ".." segment.
bool escapesRoot(const QByteArray& rawPath);
// True when an existing file's real location (symbolic links resolved) lies outside
// the canonical document root.
bool outsideRoot(const QString& canonicalRoot, const QString& filePath);
// Opens a file below the directory rootFd for reading, refusing any way out of it
// (symbolic links included); -1 with errno set otherwise (EXDEV for a way out).
int openBeneath(int rootFd, const QByteArray& relativePath);
// The path as a log line may show it (control bytes replaced).
QByteArray printable(const QByteArray& path);
}  // namespace webserver
