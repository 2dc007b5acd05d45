#include "stats/statsregistry.h"

#include <QMutexLocker>
#include <vector>

namespace stats {

Registry& Registry::instance() {
    static Registry registry;
    return registry;
}

std::shared_ptr<StreamStats> Registry::forKey(const QString& key) {
    QMutexLocker lock(&mutex_);
    std::shared_ptr<StreamStats>& entry = windows_[key];
    if (!entry) entry = std::make_shared<StreamStats>(key);
    return entry;
}

void Registry::forget(const QString& key) {
    QMutexLocker lock(&mutex_);
    windows_.erase(key);
}

QList<WindowStats> Registry::snapshot() const {
    // The windows' own locks are taken outside this one: a stage never waits for a reader
    // of another window.
    std::vector<std::shared_ptr<StreamStats>> windows;
    {
        QMutexLocker lock(&mutex_);
        for (const auto& [key, w] : windows_)
            windows.push_back(w);
    }
    QList<WindowStats> out;
    for (const auto& w : windows)
        if (w->isOpen()) out.append(w->snapshot());
    return out;
}

QJsonObject Registry::snapshotJson() const { return toJson(snapshot()); }

}  // namespace stats
