/*
 * Copies an installer into a newly made folder and hashes it on the way, so the digest describes
 * the copy and not what the source path may hold later. The name is checked first, then the folder
 * is made under privateBase(), then blocks are read, written and hashed in turn. A failure after
 * that removes copy and folder again.
 */
#include "updater/privatecopy.h"

#include <fcntl.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace updater {
namespace {
// XDG_RUNTIME_DIR counts only when it names an existing directory. The cache folder may not exist
// yet, hence mkpath: mkdtemp makes only the last part of a path.
QString privateBase() {
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !QFileInfo(base).isDir())
        base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    QDir().mkpath(base);
    return base;
}

// The text comes from errno, so call this before anything else can overwrite it.
QString systemError(const char* what) {
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(strerror(errno)));
}

// write() may take less than it was offered, so the loop moves on by what was taken: if 40000 of
// 65536 bytes went out, the next call offers 25536. A call interrupted by a signal is repeated.
bool writeAll(int fd, const char* data, ssize_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= n;
    }
    return true;
}
}  // namespace

QString copyToPrivateFolder(const QString& file, const QString& name, QByteArray& sha256,
                            QString& why) {
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") ||
        name == QLatin1String("..")) {
        why = QStringLiteral("not a plain file name: %1").arg(name);
        return {};
    }
    // mkdtemp replaces the six X in place, so the pattern must be writable; it is decoded
    // afterwards to learn the folder's real name.
    QByteArray pattern = QFile::encodeName(privateBase() + QStringLiteral("/tavora-update-XXXXXX"));
    if (!::mkdtemp(pattern.data())) {  // mode 0700
        why = systemError("cannot make a private folder");
        return {};
    }
    const QString folder = QFile::decodeName(pattern);
    const QString target = folder + QLatin1Char('/') + name;
    const int in = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    const int out = ::open(QFile::encodeName(target).constData(),
                           O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    bool ok = in >= 0 && out >= 0;
    if (!ok) why = systemError("cannot open the installer or its copy");
    char block[65536];
    while (ok) {
        const ssize_t n = ::read(in, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) break;
        if (n < 0 || !writeAll(out, block, n)) {
            why = systemError("cannot copy the installer");
            ok = false;
            break;
        }
        hash.addData(QByteArrayView(block, n));
    }
    if (in >= 0) ::close(in);
    // close() can report a write error that no earlier call showed. `ok` is tested last so that
    // the file is closed in any case and an earlier reason in `why` survives.
    if (out >= 0 && ::close(out) != 0 && ok) {
        why = systemError("cannot write the installer's copy");
        ok = false;
    }
    if (!ok) {
        // The file goes first, because rmdir removes only an empty folder.
        QFile::remove(target);
        QDir().rmdir(folder);
        return {};
    }
    sha256 = hash.result().toHex();
    return target;
}

}  // namespace updater
