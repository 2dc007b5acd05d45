/*
 * Guards the document root in two ways: textual tests on the request path, and checks on where a
 * file really lies.
 */
#include "webserver/pathguard.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QFileInfo>

namespace webserver {
namespace {
bool unsafe(const QByteArray& path) {
    if (path.contains('\0') || path.contains('\\')) return true;
    // Whole segments are compared, so "/a..b" passes and "/a/../b" does not.
    for (const QByteArray& segment : path.split('/'))
        if (segment == "..") return true;
    return false;
}
}  // namespace

bool escapesRoot(const QByteArray& rawPath) {
    if (!rawPath.startsWith('/')) return true;
    // The decoded form catches "/%2e%2e/x", which looks harmless when raw.
    return unsafe(rawPath) || unsafe(QByteArray::fromPercentEncoding(rawPath));
}

bool outsideRoot(const QString& canonicalRoot, const QString& filePath) {
    const QString real = QFileInfo(filePath).canonicalFilePath();
    if (real.isEmpty()) return false;  // does not exist: nothing to leak
    if (canonicalRoot.isEmpty()) return true;
    // The added slash keeps a root "/srv/www" from accepting "/srv/www2/x".
    return real != canonicalRoot && !real.startsWith(canonicalRoot + QLatin1Char('/'));
}

int openBeneath(int rootFd, const QByteArray& relativePath) {
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;  // a FIFO must not block
    // RESOLVE_BENEATH also fails on absolute links that point back inside the root.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    return int(::syscall(SYS_openat2, rootFd, relativePath.constData(), &how, sizeof how));
}

QByteArray printable(const QByteArray& path) {
    QByteArray text = path.left(512);
    // The cast keeps UTF-8 bytes from 0x80 up from counting as negative and being replaced.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return text;
}

}  // namespace webserver
