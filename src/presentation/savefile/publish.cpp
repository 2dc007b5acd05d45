#include "presentation/savefile/publish.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>

namespace publish {
namespace {
// A folder full of copies of one name is not worth more tries.
constexpr int kMaxCandidates = 1000;

// rename that fails with EEXIST instead of replacing; where the file system lacks
// RENAME_NOREPLACE, a hard link (which never replaces either) and removal of the old name.
int renameNoReplace(const QByteArray& from, const QByteArray& to) {
    if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    if (link(from.constData(), to.constData()) != 0) return -1;
    unlink(from.constData());
    return 0;
}
}  // namespace

QString candidate(const QString& fileName, int n) {
    if (n == 0) return fileName;
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? fileName.left(dot) : fileName;
    const QString suffix = dot > 0 ? fileName.mid(dot) : QString();
    return QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(suffix);
}

QString moveToFreeName(const QString& from, const QString& directory, const QString& fileName,
                       QString* why) {
    const QByteArray source = QFile::encodeName(from);
    for (int n = 0; n < kMaxCandidates; ++n) {
        const QString target = QDir(directory).filePath(candidate(fileName, n));
        if (renameNoReplace(source, QFile::encodeName(target)) == 0) return target;
        if (errno != EEXIST) {
            if (why) *why = QString::fromLocal8Bit(strerror(errno));
            return QString();
        }
    }
    if (why) *why = QStringLiteral("no free name");
    return QString();
}
}  // namespace publish
