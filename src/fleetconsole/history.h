#pragma once
// Usage history: shares per room and day, in SQLite through Qt SQL. The only thing the
// console keeps that the broker's retained messages cannot give back.
#include <QByteArray>
#include <QString>

namespace console {

class History {
public:
    bool open(const QString& path);  // false when the database cannot be used
    void addShare(const QString& room, qint64 atMs);
    QByteArray csv() const;  // "day,room,shares" lines, oldest first

private:
    QString connection_;
};

}  // namespace console
