#pragma once
// Serves the files of the document root named in the "docroot" group of
// webserver.ini: small files from a memory cache, larger ones in 64 KiB blocks,
// directories by their index page, nothing outside the root.
#include <QObject>
#include <QString>
#include <memory>

#include "webserver/filecache.h"
#include "webserver/httprequesthandler.h"

class QFile;
struct stat;
class QSettings;

class StaticFileController : public QObject, public HttpRequestHandler {
    Q_OBJECT
public:
    // settings: positioned on the "docroot" group; a relative path is taken relative
    // to the directory of its file.
    explicit StaticFileController(QSettings* settings, QObject* parent = nullptr);
    ~StaticFileController() override;

    void service(const HttpRequest& request, HttpResponse& response) override;

private:
    void serveCached(const webserver::CachedFile& file, HttpResponse& response) const;
    void serveFile(const QByteArray& path, const QString& fileName, HttpResponse& response);
    // Closes an open file when the last reply using it is done.
    struct Descriptor {
        explicit Descriptor(int fd) : fd(fd) {}
        ~Descriptor();
        const int fd;
    };
    // The regular file (or directory index) the path names, opened without blocking
    // below the root, with its size; -1 with the status to answer (404 or 403) otherwise.
    int openBelowRoot(const QByteArray& path, QString& fileName, qint64& size, int& status) const;
    // One non-blocking open below the root (an absolute link followed only when it stays
    // inside) and its fstat; -1 with the status otherwise.
    int openRegular(int root, const QByteArray& relative, const QString& fileName,
                    struct stat& info, int& status) const;
    void serveLarge(const std::shared_ptr<Descriptor>& file, qint64 size, const QByteArray& name,
                    HttpResponse& response);
    void serveOpened(const QByteArray& path, const QByteArray& name,
                     const std::shared_ptr<QFile>& file, HttpResponse& response);
    void setCacheControl(HttpResponse& response) const;
    void setContentType(const QByteArray& fileName, HttpResponse& response) const;
    static void refuse(int status, const char* text, HttpResponse& response);

    // Read once at construction; only the cache changes afterwards.
    QString docroot;
    QString canonicalRoot;  // empty for a built-in resource root
    bool resourceRoot = false;
    int rootFd = -1;  // the root directory, for opening below it
    QByteArray encoding;
    int maxAge = 60000;
    int maxCachedFileSize = 65536;
    bool chinese = false;
    webserver::FileCache cache;
};
