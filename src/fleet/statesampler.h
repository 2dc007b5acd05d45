#pragma once
// Takes the room's state on the GUI thread once a second, from what the moderator page
// already gathers (moderation::currentRoom) plus what only this thread may read (the
// screen, the message on it), and hands it to the link. Never waits for the link.
#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QTimer>

namespace fleet {

class Link;

class StateSampler : public QObject {
    Q_OBJECT
public:
    StateSampler(Link* link, QObject* parent);
    QJsonObject sample() const;  // GUI thread
    void setLastError(const QString& text);

private:
    Link* link_;
    QTimer timer_;
    qint64 upSinceMs_ = QDateTime::currentMSecsSinceEpoch();
    QString lastError_;
};

}  // namespace fleet
