#pragma once
// One receiver per user session. A lock file whose owner is checked by process id,
// so an instance that crashed or was killed does not lock the receiver out.
#include <QString>

namespace tavora {
constexpr const char* kInstanceKey = "com.tavora.server.pc";
// 0 when this process now holds the guard (kept until the process ends), -1 when
// another instance holds it.
int acquireSingleInstance(const QString& lockDirectory);
QString defaultLockDirectory();
// Gives the guard up at an orderly end, so no lock file stays behind.
void releaseSingleInstance();
}  // namespace tavora
