#pragma once
// The diagnostic line every module writes: "yyyy-MM-dd HH:mm:ss.zzz  message" on
// the toolkit's debug channel, the message cut to 4095 bytes. Callable from any thread.
#include <QByteArray>
#include <QDateTime>

#define TAVORA_LOG(...) ::tavoraLog(__VA_ARGS__)

void tavoraLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace tavora {
constexpr int kLogMessageLimit = 4095;
// The formatted message as the log line carries it (cut at the limit).
QByteArray formatLogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The whole line as it reaches the debug channel.
QByteArray logLine(const QDateTime& when, const QByteArray& message);
}  // namespace tavora
