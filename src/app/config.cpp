#include "app/config.h"

#include <QDebug>
#include <cstdarg>
#include <cstdio>

namespace {
QByteArray vformat(const char* format, va_list args) {
    // On the caller's stack: network threads log through here concurrently.
    char buffer[tavora::kLogMessageLimit + 1];
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (n < 0) return {};
    return QByteArray(buffer, std::min(n, tavora::kLogMessageLimit));
}
}  // namespace

namespace tavora {
QByteArray formatLogMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    QByteArray message = vformat(format, args);
    va_end(args);
    return message;
}

QByteArray logLine(const QDateTime& when, const QByteArray& message) {
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toLocal8Bit() + "  " + message;
}
}  // namespace tavora

void tavoraLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    QByteArray message = vformat(format, args);
    va_end(args);
    qDebug("%s", tavora::logLine(QDateTime::currentDateTime(), message).constData());
}
