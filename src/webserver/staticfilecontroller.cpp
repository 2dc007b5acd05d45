/*
 * Answers requests with files from one document root, which is either a directory on disk or a
 * built-in Qt resource tree. A request first tries the memory cache, keyed by the path without its
 * query; on a miss the path is checked and the file opened. Disk files are opened relative to a
 * descriptor of the root, while resources go through QFile by name. Small files are read whole and
 * put in the cache, larger ones are streamed by a content provider that keeps the file open until
 * the reply is done. Connection threads share the settings, which stay fixed after construction,
 * and the cache.
 */
#include "webserver/staticfilecontroller.h"

#include <errno.h>
#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <memory>

#include "app/config.h"
#include "webserver/connectionserver.h"
#include "webserver/connectionstream.h"
#include "webserver/mimetypes.h"
#include "webserver/pathguard.h"

namespace {
constexpr qint64 kBlockSize = 65536;
// Stands for file bytes the kernel sends itself; never read.
char kPlaceholder[1 << 20];

// Resource paths are returned early because they must not be joined to the directory of the
// settings file. With settings in "/etc/app/webserver.ini", a path of "../docs" becomes
// "/etc/docs".
QString rootFrom(const QSettings* settings) {
    QString path = settings->value(QStringLiteral("path"), QStringLiteral(".")).toString();
    if (path.startsWith(QLatin1String(":/"))) return path;
    // Dropping the three letters "qrc" leaves the ":/" prefix by which the constructor recognises
    // a resource root.
    if (path.startsWith(QLatin1String("qrc://"))) return path.mid(3);  // ":/..."
    if (QDir::isRelativePath(path))
        path = QFileInfo(settings->fileName()).absoluteDir().filePath(path);
    return QDir::cleanPath(path);
}
}  // namespace

StaticFileController::StaticFileController(QSettings* settings, QObject* parent)
    : QObject(parent),
      cache(settings->value(QStringLiteral("cacheSize"), 1000000).toLongLong(),
            settings->value(QStringLiteral("cacheTime"), 60000).toInt()) {
    docroot = rootFrom(settings);
    resourceRoot = docroot.startsWith(QLatin1String(":/"));
    if (!resourceRoot) {
        // Empty when the directory does not exist yet; openRegular then resolves it again for the
        // request that needs it.
        canonicalRoot = QFileInfo(docroot).canonicalFilePath();
        // A failed open leaves -1, which is no error here: openBelowRoot then opens the root anew
        // for each request.
        rootFd = ::open(QFile::encodeName(docroot).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    encoding =
        settings->value(QStringLiteral("encoding"), QStringLiteral("UTF-8")).toString().toLatin1();
    maxAge = settings->value(QStringLiteral("maxAge"), 60000).toInt();
    maxCachedFileSize = settings->value(QStringLiteral("maxCachedFileSize"), 65536).toInt();
    chinese = settings->value(QStringLiteral("language"), QStringLiteral("en")).toString() ==
              QLatin1String("zh");
    TAVORA_LOG("StaticFileController: docroot=%s, encoding=%s, maxAge=%i", qPrintable(docroot),
               encoding.constData(), maxAge);
    TAVORA_LOG("StaticFileController: cache timeout=%i, size=%i",
               settings->value(QStringLiteral("cacheTime"), 60000).toInt(),
               settings->value(QStringLiteral("cacheSize"), 1000000).toInt());
}

StaticFileController::~StaticFileController() {
    if (rootFd >= 0) ::close(rootFd);
}

void StaticFileController::service(const HttpRequest& request, HttpResponse& response) {
    const std::string& target = request.target;
    // "/a.html?x=1" becomes "/a.html", so requests that differ only in their query share one cache
    // entry. Without a "?" find returns npos and substr keeps the whole target.
    const QByteArray path = QByteArray::fromStdString(target.substr(0, target.find('?')));
    const QByteArray shown = webserver::printable(path);

    // The lookup may come before the path checks because entries are inserted only by serveOpened,
    // which a path reaches after passing them.
    if (auto hit = cache.find(path)) {
        serveCached(*hit, response);
        TAVORA_LOG("StaticFileController: Cache hit for %s", shown.constData());
        return;
    }
    TAVORA_LOG("StaticFileController: Cache miss for %s", shown.constData());
    // The raw "/.." test, then the same for encoded dots, backslashes and NUL bytes.
    if (path.contains("/..") || webserver::escapesRoot(path)) {
        TAVORA_LOG("StaticFileController: detected forbidden characters in path %s",
                   shown.constData());
        refuse(403, "403 forbidden", response);
        return;
    }
    // The checks above guarantee a leading slash, so the plain concatenation cannot run the root's
    // name into the file's.
    QString fileName = docroot + QString::fromUtf8(path);
    if (resourceRoot) {
        if (QFileInfo(fileName).isDir())
            fileName += chinese ? QStringLiteral("/index_cn.html") : QStringLiteral("/index.html");
        serveFile(path, fileName, response);
        return;
    }
    // The file is opened once, without blocking (a FIFO would hold the thread until a
    // writer came, and exit with it), and served from that descriptor only when it is a
    // regular file: nothing can be swapped in between a check and a second open.
    qint64 size = 0;
    int status = 404;
    const int fd = openBelowRoot(path, fileName, size, status);
    if (fd < 0) {
        if (status == 404)
            refuse(404, "404 not found", response);
        else
            refuse(403, "403 forbidden", response);
        return;
    }
    TAVORA_LOG("StaticFileController: Open file %s", qPrintable(fileName));
    // Decides by the size fstat gave for the open descriptor. With the default limit a file of
    // 65536 bytes is cached and one of 65537 is streamed.
    if (size > maxCachedFileSize) {
        serveLarge(std::make_shared<Descriptor>(fd), size, QFile::encodeName(fileName), response);
        return;
    }
    // AutoCloseHandle passes the descriptor to the QFile, which closes it when the last shared_ptr
    // goes.
    auto file = std::make_shared<QFile>();
    if (!file->open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered,
                    QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        TAVORA_LOG("StaticFileController: Cannot open existing file %s for reading",
                   qPrintable(fileName));
        refuse(403, "403 forbidden", response);
        return;
    }
    serveOpened(path, QFile::encodeName(fileName), file, response);
}

// Used for resource roots, which have no directory descriptor to open below. A failed open is
// answered 403 if the file exists and 404 if it does not.
void StaticFileController::serveFile(const QByteArray& path, const QString& fileName,
                                     HttpResponse& response) {
    TAVORA_LOG("StaticFileController: Open file %s", qPrintable(fileName));
    auto file = std::make_shared<QFile>(fileName);
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        if (file->exists()) {
            TAVORA_LOG("StaticFileController: Cannot open existing file %s for reading",
                       qPrintable(fileName));
            refuse(403, "403 forbidden", response);
        } else {
            refuse(404, "404 not found", response);
        }
        return;
    }
    serveOpened(path, QFile::encodeName(fileName), file, response);
}

// The caller owns the returned descriptor. fileName is extended when a directory's index page is
// served, so that the content type and the log follow the file actually opened; size is set only
// on success.
int StaticFileController::openBelowRoot(const QByteArray& path, QString& fileName, qint64& size,
                                        int& status) const {
    status = 404;
    // A root that was missing at start may have appeared since.
    const int root = rootFd >= 0 ? rootFd
                                 : ::open(QFile::encodeName(docroot).constData(),
                                          O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (root < 0) return -1;
    // openBeneath needs a relative path, so the leading slash goes: "/a/b.txt" becomes "a/b.txt",
    // and "/" becomes ".", the root itself.
    QByteArray relative = path.mid(1);
    if (relative.isEmpty()) relative = ".";
    struct stat info {};
    int fd = openRegular(root, relative, fileName, info, status);
    // A directory is replaced by its index page: "docs" is closed and "docs/index.html" opened.
    // This happens once, so an index page that is itself a directory falls through to the 404
    // below.
    if (fd >= 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        const char* index = chinese ? "/index_cn.html" : "/index.html";
        fileName += QLatin1String(index);
        fd = openRegular(root, relative + index, fileName, info, status);
    }
    // Closes only a root opened for this call; rootFd is shared by all threads and lives until the
    // destructor.
    if (root != rootFd) ::close(root);
    // info is meaningful only when fd is valid, hence the order of the two tests.
    if (fd >= 0 && !S_ISREG(info.st_mode)) {  // a directory as index
        ::close(fd);
        status = 404;
        return -1;
    }
    if (fd >= 0) size = info.st_size;
    return fd;
}

namespace {
void notRegular(const QByteArray& relative) {
    TAVORA_LOG("StaticFileController: /%s is not a regular file",
               webserver::printable(relative).constData());
}
}  // namespace

// May return a directory as well as a regular file; openBelowRoot tells them apart through info.
// The descriptor is closed on the failure paths after the open, so -1 leaves nothing to release.
int StaticFileController::openRegular(int root, const QByteArray& relative, const QString& fileName,
                                      struct stat& info, int& status) const {
    int fd = webserver::openBeneath(root, relative);
    // EXDEV reports a path leading out of the root, ELOOP a magic link or too many symbolic links.
    // Other errors skip this second attempt.
    if (fd < 0 && (errno == EXDEV || errno == ELOOP)) {
        // A link inside the root may name its target by an absolute path: followed only
        // when the target's real location lies below the root too.
        const QString real = QFileInfo(fileName).canonicalFilePath();
        const QString rootReal =
            canonicalRoot.isEmpty() ? QFileInfo(docroot).canonicalFilePath() : canonicalRoot;
        if (real.isEmpty()) {
            status = 404;
            return -1;
        }
        if (rootReal.isEmpty() || webserver::outsideRoot(rootReal, fileName)) {
            TAVORA_LOG("StaticFileController: path %s leads outside the document root",
                       webserver::printable(relative).constData());
            status = 403;
            return -1;
        }
        // For a root "/srv/www" and a target "/srv/www/a/b.txt" this gives "a/b.txt". It is opened
        // through openBeneath again, so a link swapped in after the check above still cannot lead
        // out of the root.
        const QString inside = QDir(rootReal).relativeFilePath(real);
        fd = webserver::openBeneath(root, inside.isEmpty() || inside == QLatin1String(".")
                                              ? QByteArray(".")
                                              : QFile::encodeName(inside));
    }
    if (fd < 0 && (errno == ENXIO || errno == ENODEV)) {  // a socket, a device without driver
        notRegular(relative);
        status = 404;
        return -1;
    }
    if (fd < 0) {
        // Only a permission error becomes 403; anything else, such as a missing file, is answered
        // 404.
        if (errno == EACCES || errno == EPERM) {
            TAVORA_LOG("StaticFileController: Cannot open existing file %s for reading",
                       qPrintable(fileName));
            status = 403;
        } else {
            status = 404;
        }
        return -1;
    }
    // fstat asks about the open descriptor, so type and size belong to the very file that will be
    // sent, even if its name is replaced meanwhile.
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        status = 404;
        return -1;
    }
    // A FIFO gets this far because a non-blocking open for reading succeeds without a writer.
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        notRegular(relative);
        ::close(fd);
        status = 404;
        return -1;
    }
    return fd;
}

// The content provider in serveLarge holds a shared_ptr to this object, so the descriptor outlives
// service() and is closed once the last copy of the provider is gone.
StaticFileController::Descriptor::~Descriptor() { ::close(fd); }

// A file too large for the cache, straight from its descriptor: without TLS the kernel
// copies it to the socket; otherwise it is read in 64 KiB blocks. The same bytes either way.
void StaticFileController::serveLarge(const std::shared_ptr<Descriptor>& file, qint64 size,
                                      const QByteArray& name, HttpResponse& response) {
    setCacheControl(response);
    response.set_content_provider(
        size_t(size), std::string(), [file](size_t offset, size_t length, httplib::DataSink& sink) {
            webserver::ConnectionStream* stream = webserver::currentConnection();
            // On success the whole requested range has gone out through sendFromFile. Otherwise
            // the code falls through to the block read.
            if (stream && stream->sendFromFile(file->fd, off_t(offset), length)) {
                // The sink still has to be given length bytes, so it gets placeholder data in
                // pieces of at most 1 MiB: a range of 2.5 MiB takes three writes.
                for (size_t done = 0; done < length;) {
                    const size_t n = std::min(length - done, sizeof kPlaceholder);
                    if (!sink.write(kPlaceholder, n)) return false;
                    done += n;
                }
                return true;
            }
            char block[kBlockSize];
            // Sends at most one block per call; the library calls again with a higher offset until
            // the size is reached. pread takes the offset explicitly, so no file position has to
            // be kept. An error or early end of file returns false and ends the transfer.
            const ssize_t n = ::pread(
                file->fd, block, size_t(qMin<qint64>(qint64(length), kBlockSize)), off_t(offset));
            return n > 0 && sink.write(block, size_t(n));
        });
    // The provider was registered with an empty type. Erasing the header first leaves just the one
    // set below, or none for an unknown ending.
    response.headers.erase("Content-Type");
    setContentType(name, response);
}

void StaticFileController::serveOpened(const QByteArray& path, const QByteArray& name,
                                       const std::shared_ptr<QFile>& file, HttpResponse& response) {
    setCacheControl(response);
    const qint64 size = file->size();
    if (size <= maxCachedFileSize) {
        // Read outside the cache's lock, then keep it for the next request.
        auto document = std::make_shared<std::string>();
        char block[kBlockSize];
        qint64 n;
        // Stops at the size measured above or at the first read that yields nothing; an empty file
        // skips the loop and is cached as an empty document.
        while (qint64(document->size()) < size && (n = file->read(block, kBlockSize)) > 0)
            document->append(block, size_t(n));
        response.body = *document;
        setContentType(name, response);
        cache.insert(path, webserver::CachedFile{document, name, 0});
        return;
    }
    response.set_content_provider(
        size_t(size), std::string(), [file](size_t offset, size_t length, httplib::DataSink& sink) {
            // Without TLS the kernel copies the file to the socket; the bytes are the same
            // as the 64 KiB blocks below would send.
            webserver::ConnectionStream* stream = webserver::currentConnection();
            // A file from Qt resources has no descriptor and reports -1, so it takes the block
            // path below.
            if (file->handle() >= 0 && stream &&
                stream->sendFromFile(file->handle(), off_t(offset), length)) {
                for (size_t done = 0; done < length;) {
                    const size_t n = std::min(length - done, sizeof kPlaceholder);
                    if (!sink.write(kPlaceholder, n)) return false;
                    done += n;
                }
                return true;
            }
            // Successive calls normally continue where the last read stopped, so a seek is needed
            // only when the offset jumps.
            if (file->pos() != qint64(offset) && !file->seek(qint64(offset))) return false;
            char block[kBlockSize];
            const qint64 n = file->read(block, qMin<qint64>(qint64(length), kBlockSize));
            return n > 0 && sink.write(block, size_t(n));
        });
    response.headers.erase("Content-Type");
    setContentType(name, response);
}

// The entry keeps the file's name because the request path may lack an ending: "/" is cached with
// the name of its index page, from which the type is derived.
void StaticFileController::serveCached(const webserver::CachedFile& file,
                                       HttpResponse& response) const {
    setCacheControl(response);
    response.body = *file.document;
    setContentType(file.fileName, response);
}

void StaticFileController::setCacheControl(HttpResponse& response) const {
    // maxAge is in milliseconds and the header in seconds: 60000 gives "max-age=60", and fractions
    // are cut off.
    response.set_header("Cache-Control", "max-age=" + std::to_string(maxAge / 1000));
}

void StaticFileController::setContentType(const QByteArray& fileName,
                                          HttpResponse& response) const {
    const QByteArray type = webserver::contentTypeFor(fileName, encoding);
    // An unknown ending is only logged, and the reply gets no Content-Type from here.
    if (type.isEmpty()) {
        TAVORA_LOG("StaticFileController: unknown MIME type for filename '%s'",
                   fileName.constData());
        return;
    }
    response.set_header("Content-Type", type.toStdString());
}

void StaticFileController::refuse(int status, const char* text, HttpResponse& response) {
    response.status = status;
    response.set_content(text, "text/plain");
}
