#pragma once
// The machine-wide autostart entry of the receiver: TavoraServer.desktop in the first
// directory of XDG_CONFIG_DIRS + "/autostart". On: Exec names the receiver; off: the
// entry stays with Hidden=true.
#include <QString>

namespace autorun {
QString entryPath();
// The receiver's program for the launcher at launcherPath: the last "TavoraLauncher"
// in it replaced by "TavoraServer" (the path itself when it has none).
QString receiverPath(const QString& launcherPath);
bool isAutoRun(const QString& entry);
// Writes the entry; false when it cannot be written (no rights).
bool setAutoRun(const QString& entry, bool on, const QString& program);
}  // namespace autorun
