#include "presentation/savefile/savespace.h"

#include <sys/statvfs.h>

#include <QFile>
#include <algorithm>

namespace savespace {
qint64 reserveFor(qint64 volumeBytes) { return std::min(volumeBytes / 20, qint64(1) << 30); }

qint64 room(const QString& directory) {
    struct statvfs fs {};
    if (statvfs(QFile::encodeName(directory).constData(), &fs) != 0) return -1;
    const qint64 unit = qint64(fs.f_frsize ? fs.f_frsize : fs.f_bsize);
    const qint64 total = qint64(fs.f_blocks) * unit;
    // What an unprivileged writer may use: the root-only blocks do not count.
    const qint64 available = qint64(fs.f_bavail) * unit;
    return std::max<qint64>(0, available - reserveFor(total));
}
}  // namespace savespace
