/*
 * Moves the process into a private folder, trying a fixed name first and a freshly made random one
 * second. The fixed folder is reused between runs, so it is checked before it is entered. The
 * change affects relative paths in the whole process.
 */
#include "app/workdir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <cerrno>
#include <cstdlib>

#include "app/config.h"

namespace tavora {
namespace {
// A folder of ours that only we can enter; a planted link or someone else's folder is
// not used.
bool usable(const QByteArray& path) {
    // An existing folder is no failure; the checks below decide whether it will do.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return false;
    // lstat() looks at the link itself, where stat() would follow it and report the target folder.
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid())
        return false;
    // An own folder with wider rights, say 0755, is narrowed to 0700 and then used.
    return (info.st_mode & 0777) == 0700 || ::chmod(path.constData(), 0700) == 0;
}
}  // namespace

QString privateWorkDirectory() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return (runtime.isEmpty() ? QDir::tempPath() : runtime) + QStringLiteral("/TavoraServer-work");
}

QString enterPrivateWorkDirectory() {
    QByteArray path = QFile::encodeName(privateWorkDirectory());
    if (!usable(path) || ::chdir(path.constData()) != 0) {
        // mkdtemp() replaces the X's in place, so afterwards pattern holds the real name.
        QByteArray pattern = QFile::encodeName(QDir::tempPath()) + "/TavoraServer-work-XXXXXX";
        if (!::mkdtemp(pattern.data()) || ::chdir(pattern.constData()) != 0) {
            TAVORA_LOG("cannot leave the start folder for a private one");
            return {};
        }
        path = pattern;
    }
    return QFile::decodeName(path);
}
}  // namespace tavora
