#pragma once
// The per-user automatic start: ~/.config/autostart/TavoraServer.desktop. On writes
// an entry whose Exec is the program; off removes it. The machine-wide entry that
// TavoraLauncher writes has the same name, and a per-user file (even a hidden one)
// would shadow it; without one, either entry starts the program.
#include <QString>

namespace autostart {
QString entryPath();
// On only for an entry that exists, is not hidden and runs this program; an older
// version's hidden entry reads off.
bool isEnabled(const QString& program, const QString& entry = entryPath());
// False when the entry could not be written.
bool setEnabled(bool on, const QString& program, const QString& entry = entryPath());
}  // namespace autostart
