#pragma once
// The structured log: "log.txt" (1 MiB rotation, 2 old files) plus the debug output,
// lines "LEVEL yyyy-MM-dd hh:mm:ss.zzz message". Modules log through spdlog's default
// logger once start-up has installed it.
#include <spdlog/spdlog.h>
#include <QString>

namespace tavora {
// Where "log.txt" goes: the application directory when it is the user's own and
// writable (a build tree), else the XDG state directory (~/.local/state/TavoraServer).
QString logDirectory(const QString& applicationDir);

// Installs the logger with both destinations at the lowest level. Returns false (and
// reports on stderr) when the file cannot be opened; the debug destination stays.
// Under systemd (stderr is the journal's stream) each debug line carries its priority.
bool setUpStructuredLog(const QString& directory, bool debugOutput = true);
void shutDownStructuredLog();
}  // namespace tavora
