#pragma once
// The content type the web server names for a file, by the ending of its name.
#include <QByteArray>

namespace webserver {
// Empty when the ending is unknown; text types carry "; charset=" and the encoding.
QByteArray contentTypeFor(const QByteArray& fileName, const QByteArray& encoding);
}  // namespace webserver
