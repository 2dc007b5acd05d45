#pragma once
// Every sender window's figures, by the key the window manager knows the window by.
// The read side for the on-screen overlay and the moderator page: snapshot() copies
// the figures of the windows that show something, from any thread, never waiting on a
// stage for longer than it takes to add a number.
#include <QList>
#include <QMutex>
#include <QString>
#include <map>
#include <memory>

#include "stats/streamstats.h"
#include "stats/windowstats.h"

namespace stats {

class Registry {
public:
    static Registry& instance();

    // The figures of the window `key`, made on first use; kept until forgotten.
    std::shared_ptr<StreamStats> forKey(const QString& key);
    // The window `key` was freed: its figures go with it (holders keep their copy).
    void forget(const QString& key);
    // The windows that show something, in key order.
    QList<WindowStats> snapshot() const;
    // The same as JSON: {"windows": [...]}.
    QJsonObject snapshotJson() const;

private:
    mutable QMutex mutex_;
    std::map<QString, std::shared_ptr<StreamStats>> windows_;
};

}  // namespace stats
