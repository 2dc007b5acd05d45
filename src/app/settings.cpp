#include "app/settings.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSettings>
#include <QStandardPaths>
#include <ctime>
#include <memory>

namespace {
// QSettings cannot be copied or moved, so the store comes on the heap; it is
// written back when the object goes at the end of the access.
std::unique_ptr<QSettings> store() {
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QStringLiteral("TavoraServer"),
                                       QStringLiteral("TavoraServer"));
}

// Two threads reading an absent default at once must not store two different values.
QMutex defaultsMutex;

const QString kName = QStringLiteral("name");
const QString kPassword = QStringLiteral("password");
const QString kSaveDirectory = QStringLiteral("save_directory");
const QString kFullScreen = QStringLiteral("fullscreen");
const QString kMultiScreen = QStringLiteral("multi_screen");
const QString kPen = QStringLiteral("pen");
}  // namespace

namespace settings {
quint64 tickCountMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return quint64(ts.tv_sec) * 1000 + quint64(ts.tv_nsec) / 1000000;
}

QString defaultDeviceName(quint64 tickMs) {
    return QStringLiteral("Tavora-") + QString::number(tickMs % 9000 + 1000);
}

QString deviceName() {
    QMutexLocker lock(&defaultsMutex);
    auto s = store();
    QVariant value = s->value(kName);
    if (value.isValid()) return value.toString();
    QString name = defaultDeviceName(tickCountMs());
    s->setValue(kName, name);
    return name;
}

void setDeviceName(const QString& name) { store()->setValue(kName, name); }

QString devicePassword() { return store()->value(kPassword).toString(); }

void setDevicePassword(const QString& password) { store()->setValue(kPassword, password); }

QString saveDirectory() {
    QMutexLocker lock(&defaultsMutex);
    auto s = store();
    QVariant value = s->value(kSaveDirectory);
    if (value.isValid()) return value.toString();
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
                  QStringLiteral("/TavoraServer/");
    s->setValue(kSaveDirectory, dir);
    return dir;
}

void setSaveDirectory(const QString& path) { store()->setValue(kSaveDirectory, path); }

void setFullScreenFlag(const QString& flagText) {
    store()->setValue(kFullScreen,
                      flagText == QLatin1String("1") ? QStringLiteral("1") : QStringLiteral("0"));
}

QString fullScreenFlag() { return store()->value(kFullScreen).toString(); }

bool multiScreenEnabled() { return store()->value(kMultiScreen, false).toBool(); }
void setMultiScreenEnabled(bool on) { store()->setValue(kMultiScreen, on); }
bool penEnabled() { return store()->value(kPen, false).toBool(); }
void setPenEnabled(bool on) { store()->setValue(kPen, on); }
}  // namespace settings
