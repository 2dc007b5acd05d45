#pragma once
// The static file service's memory cache: whole small files by request path, with a
// total size and an age limit, under one mutex (several connection threads use it).
#include <QByteArray>
#include <QCache>
#include <QMutex>
#include <memory>
#include <optional>
#include <string>

namespace webserver {

struct CachedFile {
    std::shared_ptr<const std::string> document;
    QByteArray fileName;  // decides the content type
    qint64 created = 0;   // ms of the monotonic clock
};

class FileCache {
public:
    // maxBytes: total size kept; timeoutMs: age after which an entry is stale (0 = never).
    FileCache(qint64 maxBytes, int timeoutMs);
    std::optional<CachedFile> find(const QByteArray& path);
    void insert(const QByteArray& path, CachedFile file);

private:
    QMutex mutex;
    QCache<QByteArray, CachedFile> entries;  // guarded by mutex
    const int timeoutMs;
};

}  // namespace webserver
