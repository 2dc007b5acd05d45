#pragma once
// The applications on the user's desktop that senders may list and start: launchers
// of type Application (not hidden) and programs, each executable and owned by the
// user (the desktop's trust rule), in directory order.
// Collected afresh for every request; safe in any thread (no pixmaps).
#include <QByteArray>
#include <QList>
#include <QString>

struct AppInformation {
    QString name;
    QString path;     // absolute path of the launcher or the executable
    QByteArray icon;  // 48 x 48 PNG
};

namespace appinfo {
QString desktopDirectory();
QList<AppInformation> GetAppInformation(const QString& directory = desktopDirectory());
// The reply of the application list: 32-bit little-endian lengths, total = entries + 4.
QByteArray encode(const QList<AppInformation>& apps);
// Starts path only when it is in the list collected now; false (and a log line) otherwise.
bool startListed(const QString& path, const QString& directory = desktopDirectory());
}  // namespace appinfo
