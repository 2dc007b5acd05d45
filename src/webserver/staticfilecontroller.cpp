#include "webserver/staticfilecontroller.h"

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

QString rootFrom(const QSettings* settings) {
    QString path = settings->value(QStringLiteral("path"), QStringLiteral(".")).toString();
    if (path.startsWith(QLatin1String(":/"))) return path;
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
        canonicalRoot = QFileInfo(docroot).canonicalFilePath();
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
    const QByteArray path = QByteArray::fromStdString(target.substr(0, target.find('?')));
    const QByteArray shown = webserver::printable(path);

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
    QString fileName = docroot + QString::fromUtf8(path);
    // Most requests name a plain file below the root: one call opens it and proves it
    // stays inside. Anything else takes the long way below, which decides and logs.
    qint64 size = 0;
    if (const int fd = openBelowRoot(path, fileName, size); fd >= 0) {
        TAVORA_LOG("StaticFileController: Open file %s", qPrintable(fileName));
        if (size > maxCachedFileSize) {
            serveLarge(std::make_shared<Descriptor>(fd), size, QFile::encodeName(fileName),
                       response);
            return;
        }
        auto file = std::make_shared<QFile>();
        if (file->open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered,
                       QFileDevice::AutoCloseHandle)) {
            serveOpened(path, QFile::encodeName(fileName), file, response);
            return;
        }
        ::close(fd);
        fileName = docroot + QString::fromUtf8(path);
    }
    if (QFileInfo(fileName).isDir())
        fileName += chinese ? QStringLiteral("/index_cn.html") : QStringLiteral("/index.html");
    // A symbolic link inside the root must not lead out of it.
    if (!resourceRoot && webserver::outsideRoot(canonicalRoot, fileName)) {
        TAVORA_LOG("StaticFileController: path %s leads outside the document root",
                   shown.constData());
        refuse(403, "403 forbidden", response);
        return;
    }
    serveFile(path, fileName, response);
}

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

int StaticFileController::openBelowRoot(const QByteArray& path, QString& fileName,
                                        qint64& size) const {
    if (rootFd < 0 || !path.startsWith('/')) return -1;
    QByteArray relative = path.mid(1);
    if (relative.isEmpty()) relative = ".";
    int fd = webserver::openBeneath(rootFd, relative);
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return -1;
    }
    if (S_ISDIR(info.st_mode)) {
        ::close(fd);
        const char* index = chinese ? "/index_cn.html" : "/index.html";
        fd = webserver::openBeneath(rootFd, relative + index);
        if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            if (fd >= 0) ::close(fd);
            return -1;
        }
        fileName += QLatin1String(index);
    } else if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    size = info.st_size;
    return fd;
}

StaticFileController::Descriptor::~Descriptor() { ::close(fd); }

// A file too large for the cache, straight from its descriptor: without TLS the kernel
// copies it to the socket; otherwise it is read in 64 KiB blocks. The same bytes either way.
void StaticFileController::serveLarge(const std::shared_ptr<Descriptor>& file, qint64 size,
                                      const QByteArray& name, HttpResponse& response) {
    setCacheControl(response);
    response.set_content_provider(
        size_t(size), std::string(), [file](size_t offset, size_t length, httplib::DataSink& sink) {
            webserver::ConnectionStream* stream = webserver::currentConnection();
            if (stream && stream->sendFromFile(file->fd, off_t(offset), length)) {
                for (size_t done = 0; done < length;) {
                    const size_t n = std::min(length - done, sizeof kPlaceholder);
                    if (!sink.write(kPlaceholder, n)) return false;
                    done += n;
                }
                return true;
            }
            char block[kBlockSize];
            const ssize_t n = ::pread(
                file->fd, block, size_t(qMin<qint64>(qint64(length), kBlockSize)), off_t(offset));
            return n > 0 && sink.write(block, size_t(n));
        });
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
            if (file->handle() >= 0 && stream &&
                stream->sendFromFile(file->handle(), off_t(offset), length)) {
                for (size_t done = 0; done < length;) {
                    const size_t n = std::min(length - done, sizeof kPlaceholder);
                    if (!sink.write(kPlaceholder, n)) return false;
                    done += n;
                }
                return true;
            }
            if (file->pos() != qint64(offset) && !file->seek(qint64(offset))) return false;
            char block[kBlockSize];
            const qint64 n = file->read(block, qMin<qint64>(qint64(length), kBlockSize));
            return n > 0 && sink.write(block, size_t(n));
        });
    response.headers.erase("Content-Type");
    setContentType(name, response);
}

void StaticFileController::serveCached(const webserver::CachedFile& file,
                                       HttpResponse& response) const {
    setCacheControl(response);
    response.body = *file.document;
    setContentType(file.fileName, response);
}

void StaticFileController::setCacheControl(HttpResponse& response) const {
    response.set_header("Cache-Control", "max-age=" + std::to_string(maxAge / 1000));
}

void StaticFileController::setContentType(const QByteArray& fileName,
                                          HttpResponse& response) const {
    const QByteArray type = webserver::contentTypeFor(fileName, encoding);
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
