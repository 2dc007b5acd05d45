#pragma once
// The per-user automatic start: ~/.config/autostart/TavoraServer.desktop. On writes
// an entry whose Exec is the program; off keeps the entry with Hidden=true and an
// empty Exec. Independent of the machine-wide entry that TavoraLauncher writes.
#include <QString>

namespace autostart {
QString entryPath();
// On only for an entry that exists, is not hidden and names a program.
bool isEnabled(const QString& entry = entryPath());
// False when the entry could not be written.
bool setEnabled(bool on, const QString& program, const QString& entry = entryPath());
}  // namespace autostart
