#include "app/config.h"

#include <QDebug>
#include <cstdarg>
#include <cstdio>
#include <ctime>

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

// The same line as logLine(now, message), built on the stack: web requests and network
// threads log often, and the C library keeps the time zone once read (Qt's local time
// reads it again for every line).
void tavoraLog(const char* format, ...) {
    char line[32 + tavora::kLogMessageLimit + 1];
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    const int head = std::snprintf(
        line, 32, "%04d-%02d-%02d %02d:%02d:%02d.%03d  ", local.tm_year + 1900, local.tm_mon + 1,
        local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, int(now.tv_nsec / 1000000));
    if (head <= 0 || head >= 32) return;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line + head, tavora::kLogMessageLimit + 1, format, args);
    va_end(args);
    if (n < 0) line[head] = '\0';
    qDebug("%s", line);
}
