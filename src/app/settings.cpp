#include "app/settings.h"

#include "app/randompassword.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QSysInfo>
#include <QVariant>
#include <ctime>
#include <memory>
#include <mutex>
#include <shared_mutex>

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
const QString kSaveFileMaxBytes = QStringLiteral("save_file_max_bytes");
const QString kFullScreen = QStringLiteral("fullscreen");
const QString kMultiScreen = QStringLiteral("multi_screen");
const QString kPen = QStringLiteral("pen");
const QString kPortalRestoreToken = QStringLiteral("portal_restore_token");
const QString kStatsOverlay = QStringLiteral("stats_overlay");
const QString kModeratorPassword = QStringLiteral("moderator_password");
const QString kAskBeforeShowing = QStringLiteral("ask_before_showing");
const QString kWelcomeScreen = QStringLiteral("welcome_screen");
const QString kWelcomeBackground = QStringLiteral("welcome_background");
const QString kTileNames = QStringLiteral("tile_names");
const QString kJoinBar = QStringLiteral("join_bar");

// What identifies one version of the file on disk. QSettings replaces the file on every
// write (a new inode), and any other writer changes the modification time or the size.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const FileStamp& o) const {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
               changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

FileStamp stampOf(const QByteArray& path) {
    FileStamp stamp;
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) return stamp;
    stamp.exists = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modified = st.st_mtim;
    stamp.changed = st.st_ctim;
    return stamp;
}

// The parsed file, kept between reads: a read costs one stat() of the file instead of
// opening and parsing it, and is re-read as soon as the file is another version, so a
// change made by anyone is still seen by the very next read. Every connection thread
// reads here per command: the stat() happens outside any lock and readers share theirs,
// so they do not queue up behind each other.
class StoreCache {
public:
    QVariant value(const QString& key) {
        std::call_once(pathOnce, [this] { path = QFile::encodeName(store()->fileName()); });
        const FileStamp now = stampOf(path);
        {
            std::shared_lock lock(mutex);
            if (valid && now == stamp) return values.value(key);
        }
        std::unique_lock lock(mutex);
        // Taken again under the lock and before parsing: a change made while parsing
        // leaves a stamp that no longer matches, so the next read parses again.
        const FileStamp current = stampOf(path);
        if (!valid || !(current == stamp)) {
            values.clear();
            auto s = store();
            for (const QString& k : s->allKeys())
                values.insert(k, s->value(k));
            stamp = current;
            valid = true;
        }
        return values.value(key);
    }
    void invalidate() {
        std::unique_lock lock(mutex);
        valid = false;
    }

private:
    std::shared_mutex mutex;
    std::once_flag pathOnce;
    QByteArray path;  // the INI file, fixed for the process
    bool valid = false;
    FileStamp stamp;
    QHash<QString, QVariant> values;
};

StoreCache& cache() {
    static StoreCache instance;
    return instance;
}

// The PC's presets as they were at start (a new preset takes a restart).
const QHash<QString, QVariant>& presets() {
    static const QHash<QString, QVariant> values = [] {
        QHash<QString, QVariant> read;
        QSettings system(QSettings::IniFormat, QSettings::SystemScope,
                         QStringLiteral("TavoraServer"), QStringLiteral("TavoraServer"));
        for (const QString& k : system.allKeys())
            read.insert(k, system.value(k));
        return read;
    }();
    return values;
}

const QString kLocked = QStringLiteral("locked");
const QString kPasswordPolicy = QStringLiteral("password_policy");
// The name rule of the main window and of senders' names.
constexpr int kNameLength = 11;

QVariant read(const QString& key) {
    if (settings::isLocked(key)) return presets().value(key);
    return cache().value(key);
}

// The file holds the password: only its owner reads it, and nobody else may swap it in
// its folder. Made so before the first write, so it never exists readable to others
// (QSettings keeps the permissions of the file it replaces).
void keepPrivate(const QString& fileName) {
    const QByteArray file = QFile::encodeName(fileName);
    const QByteArray folder = file.left(file.lastIndexOf('/'));
    struct stat st {};
    if (::stat(folder.constData(), &st) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)))
        ::chmod(folder.constData(), st.st_mode & 07755);
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
}

void write(const QString& key, const QVariant& value) {
    if (settings::isLocked(key)) {
        spdlog::info("settings: {} is locked by the PC's presets; the change is refused",
                     key.toStdString());
        return;
    }
    {
        auto s = store();
        QDir().mkpath(QFileInfo(s->fileName()).absolutePath());
        keepPrivate(s->fileName());
        s->setValue(key, value);
    }  // written back when the object goes
    cache().invalidate();
}
}  // namespace

namespace settings {
bool isLocked(const QString& key) {
    // Only a key the presets give a value can be held to it.
    if (!presets().contains(key)) return false;
    // INI lists come as a string list ("name, password") or, with one entry, a string.
    const QVariant locked = presets().value(kLocked);
    QStringList keys = locked.toStringList();
    if (keys.size() == 1) keys = keys.first().split(QLatin1Char(','));
    for (const QString& k : keys)
        if (k.trimmed() == key) return true;
    return false;
}

void applyPasswordPolicy() {
    const QString policy = presets().value(kPasswordPolicy).toString().trimmed();
    if (policy.isEmpty()) return;
    QString password;
    if (policy == QLatin1String("fixed")) {
        password = presets().value(kPassword).toString();
    } else if (policy == QLatin1String("random")) {
        password = randomPassword();
    } else if (policy != QLatin1String("none")) {
        spdlog::warn("settings: unknown password_policy {}; the password stays as it is",
                     policy.toStdString());
        return;
    }
    spdlog::info("settings: password_policy {} applied", policy.toStdString());
    // A locked password already is the PC's; this store is then left alone.
    if (!isLocked(kPassword)) write(kPassword, password);
}

QString expandNamePattern(const QString& pattern, const QString& host) {
    // A plain name (a sender's may be longer than the main window's rule) stays as it is.
    if (!pattern.contains(QLatin1String("%h"))) return pattern;
    QString name = pattern;
    name.replace(QLatin1String("%h"), host.section(QLatin1Char('.'), 0, 0));
    return name.left(kNameLength);
}

quint64 tickCountMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return quint64(ts.tv_sec) * 1000 + quint64(ts.tv_nsec) / 1000000;
}

QString defaultDeviceName(quint64 tickMs) {
    return QStringLiteral("Tavora-") + QString::number(tickMs % 9000 + 1000);
}

QString deviceName() {
    QVariant value = read(kName);
    if (value.isValid()) return expandNamePattern(value.toString(), QSysInfo::machineHostName());
    QMutexLocker lock(&defaultsMutex);
    value = read(kName);
    if (value.isValid()) return expandNamePattern(value.toString(), QSysInfo::machineHostName());
    QString name = defaultDeviceName(tickCountMs());
    write(kName, name);
    return name;
}

void setDeviceName(const QString& name) { write(kName, name); }

QString devicePassword() { return read(kPassword).toString(); }

void setDevicePassword(const QString& password) { write(kPassword, password); }

QString saveDirectory() {
    QVariant value = read(kSaveDirectory);
    if (value.isValid()) return value.toString();
    QMutexLocker lock(&defaultsMutex);
    value = read(kSaveDirectory);
    if (value.isValid()) return value.toString();
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
                  QStringLiteral("/TavoraServer/");
    write(kSaveDirectory, dir);
    return dir;
}

void setSaveDirectory(const QString& path) { write(kSaveDirectory, path); }

qint64 saveFileMaxBytes() {
    bool ok = false;
    const qint64 bytes = read(kSaveFileMaxBytes).toLongLong(&ok);
    return ok && bytes > 0 ? bytes : qint64(4) << 30;
}

void setSaveFileMaxBytes(qint64 bytes) { write(kSaveFileMaxBytes, bytes); }

void setFullScreenFlag(const QString& flagText) {
    write(kFullScreen, flagText == QLatin1String("1") ? QStringLiteral("1") : QStringLiteral("0"));
}

QString fullScreenFlag() { return read(kFullScreen).toString(); }

bool multiScreenEnabled() {
    const QVariant value = read(kMultiScreen);
    return value.isValid() && value.toBool();
}
void setMultiScreenEnabled(bool on) { write(kMultiScreen, on); }
bool penEnabled() {
    const QVariant value = read(kPen);
    return value.isValid() && value.toBool();
}
void setPenEnabled(bool on) { write(kPen, on); }
QString portalRestoreToken() { return read(kPortalRestoreToken).toString(); }
void setPortalRestoreToken(const QString& token) { write(kPortalRestoreToken, token); }
bool statsOverlayEnabled() {
    const QVariant value = read(kStatsOverlay);
    return value.isValid() && value.toBool();
}
void setStatsOverlayEnabled(bool on) { write(kStatsOverlay, on); }
QVariant value(const QString& key) { return read(key); }
void setValue(const QString& key, const QVariant& v) { write(key, v); }
QString moderatorPasswordValue() { return read(kModeratorPassword).toString(); }
void setModeratorPasswordValue(const QString& stored) { write(kModeratorPassword, stored); }
namespace {
// A switch of the room's: `absent` until it is written.
bool roomFlag(const QString& key, bool absent) {
    const QVariant value = read(key);
    return value.isValid() ? value.toBool() : absent;
}
}  // namespace
bool askBeforeShowing() { return roomFlag(kAskBeforeShowing, false); }
void setAskBeforeShowing(bool on) { write(kAskBeforeShowing, on); }
bool welcomeScreenEnabled() { return roomFlag(kWelcomeScreen, true); }
void setWelcomeScreenEnabled(bool on) { write(kWelcomeScreen, on); }
QString welcomeBackground() { return read(kWelcomeBackground).toString(); }
bool joinBarEnabled() { return roomFlag(kJoinBar, false); }
bool tileNamesEnabled() { return roomFlag(kTileNames, true); }
}  // namespace settings
