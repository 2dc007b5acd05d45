#include "app/singleinstance.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

namespace tavora {
QString defaultLockDirectory() {
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
}

namespace {
// Lives until the process ends, like the guard it replaces.
QLockFile* guard = nullptr;
}  // namespace

int acquireSingleInstance(const QString& lockDirectory) {
    QDir().mkpath(lockDirectory);
    if (guard) return 0;
    auto* lock = new QLockFile(lockDirectory + QLatin1Char('/') + QLatin1String(kInstanceKey) +
                               QStringLiteral(".lock"));
    // Stale only when its owner is gone, never by age: a long-running instance keeps it.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        delete lock;
        return -1;
    }
    guard = lock;
    return 0;
}

void releaseSingleInstance() {
    delete guard;  // unlocks and removes the file
    guard = nullptr;
}
}  // namespace tavora
