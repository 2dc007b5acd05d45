/*
 * Keeps files in a QCache charged by document size and checks their age on lookup, so a stale
 * entry stays until replaced or evicted. A found copy shares the document, which therefore
 * survives eviction.
 */
#include "webserver/filecache.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

namespace webserver {
namespace {
qint64 nowMs() { return QDeadlineTimer::current().deadline(); }
}  // namespace

FileCache::FileCache(qint64 maxBytes, int timeoutMs)
    : entries(std::max<qint64>(0, maxBytes)), timeoutMs(timeoutMs) {}

std::optional<CachedFile> FileCache::find(const QByteArray& path) {
    QMutexLocker lock(&mutex);
    const CachedFile* entry = entries.object(path);
    if (!entry) return std::nullopt;
    if (timeoutMs > 0 && nowMs() - entry->created >= timeoutMs) return std::nullopt;
    return *entry;
}

void FileCache::insert(const QByteArray& path, CachedFile file) {
    file.created = nowMs();
    // Read before the move below empties file; document must not be null.
    const qsizetype cost = qsizetype(file.document->size());
    QMutexLocker lock(&mutex);
    entries.insert(path, new CachedFile(std::move(file)), cost);
}

}  // namespace webserver
