/*
 * Lists the launchers and programs in a directory, packs that list into a byte reply and starts an
 * entry of it. GetAppInformation filters the directory entries, reads each launcher's text and
 * turns its icon into PNG bytes, which encode then serialises. startListed collects the list again
 * and compares paths, so a path is started only if it passes the same filter at that moment. No
 * state is kept between calls.
 */
#include "presentation/utils/getappinformation.h"

#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>

#include "app/config.h"

namespace appinfo {
namespace {
constexpr int kIconSize = 48;
constexpr int kMaxEntries = 512;
constexpr qint64 kMaxLauncherBytes = 256 * 1024;

struct Launcher {
    bool application = false;
    bool hidden = false;
    QString name;
    QString icon;
};

// Resolves the backslash escapes of a launcher value: \s gives a space, \n, \t and \r their
// control characters, and any other escaped character stands for itself, so a doubled backslash
// gives one. A lone backslash at the end is kept.
QString unescape(const QString& value) {
    QString out;
    for (int i = 0; i < value.size(); ++i) {
        if (value[i] == QLatin1Char('\\') && i + 1 < value.size()) {
            const QChar c = value[++i];
            out += c == QLatin1Char('s')   ? QLatin1Char(' ')
                   : c == QLatin1Char('n') ? QLatin1Char('\n')
                   : c == QLatin1Char('t') ? QLatin1Char('\t')
                   : c == QLatin1Char('r') ? QLatin1Char('\r')
                                           : c;
        } else {
            out += value[i];
        }
    }
    return out;
}

Launcher readLauncher(const QString& path) {
    Launcher result;
    QFile file(path);
    // A file that cannot be opened or is too large gives the default Launcher, whose application
    // flag is false, so GetAppInformation skips it.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxLauncherBytes) return result;
    const QString locale = QLocale::system().name();  // e.g. "de_DE"
    const QString language = locale.section(QLatin1Char('_'), 0, 0);
    QString names[3];  // full locale, language, plain
    bool inEntry = false;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (QString line : lines) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Other groups can carry keys of the same names, such as Name or Icon, and those must
            // not overwrite the values of the main entry.
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntry) continue;
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) continue;
        const QString key = line.left(eq).trimmed();
        const QString value = unescape(line.mid(eq + 1).trimmed());
        if (key == QLatin1String("Type"))
            result.application = value == QLatin1String("Application");
        else if (key == QLatin1String("Hidden"))
            result.hidden = value == QLatin1String("true");
        else if (key == QLatin1String("Icon"))
            result.icon = value;
        else if (key == QLatin1String("Name"))
            names[2] = value;
        else if (key == QStringLiteral("Name[%1]").arg(locale))
            names[0] = value;
        else if (key == QStringLiteral("Name[%1]").arg(language))
            names[1] = value;
    }
    // The file name is only the fallback. The first non-empty entry of names replaces it: on a
    // de_DE system Name[de_DE] wins over Name[de], and that over the plain Name.
    result.name = QFileInfo(path).completeBaseName();
    for (const QString& n : names) {
        if (!n.isEmpty()) {
            result.name = n;
            break;
        }
    }
    return result;
}

// The file of a theme icon in the hicolor theme or the pixmaps folder.
QString themeIconFile(const QString& name) {
    // The name is pasted into paths below, and a slash could make it point outside the icon
    // folders.
    if (name.isEmpty() || name.contains(QLatin1Char('/'))) return QString();
    QStringList bases = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    // The order is the preference: 48x48 needs no scaling, larger sizes are scaled down, and the
    // small ones, which would have to be enlarged, come last.
    static const char* const sizes[] = {"48x48",   "64x64",   "96x96",    "128x128",
                                        "256x256", "512x512", "scalable", "32x32",
                                        "24x24",   "22x22",   "16x16"};
    static const char* const suffixes[] = {".png", ".svg", ".xpm"};
    // One base directory is searched through all sizes before the next, so a 16x16 icon in the
    // first base wins over a 48x48 one in the second. The pixmaps folders are tried only after
    // every hicolor folder has failed.
    for (const QString& base : bases)
        for (const char* size : sizes)
            for (const char* suffix : suffixes) {
                const QString file =
                    QStringLiteral("%1/icons/hicolor/%2/apps/%3%4")
                        .arg(base, QLatin1String(size), name, QLatin1String(suffix));
                if (QFileInfo::exists(file)) return file;
            }
    for (const QString& base : bases)
        for (const char* suffix : suffixes) {
            const QString file =
                QStringLiteral("%1/pixmaps/%2%3").arg(base, name, QLatin1String(suffix));
            if (QFileInfo::exists(file)) return file;
        }
    return QString();
}

// Takes an absolute path or a theme icon name. A missing or unreadable icon gives a null image,
// which callers test for to choose a substitute; any other image comes out at exactly 48 x 48,
// stretched if it was not square.
QImage loadIcon(const QString& icon) {
    const QString file = QDir::isAbsolutePath(icon) ? icon : themeIconFile(icon);
    if (file.isEmpty()) return QImage();
    QImage image(file);
    if (image.isNull()) return image;
    return image.scaled(kIconSize, kIconSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The generic application icon: the theme's when it has one, else drawn here.
QImage genericIcon() {
    QImage image = loadIcon(QStringLiteral("application-x-executable"));
    if (!image.isNull()) return image;
    image = QImage(kIconSize, kIconSize, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x3a, 0x6e, 0xa5));
    p.drawRoundedRect(QRectF(4, 6, 40, 36), 5, 5);
    p.setBrush(QColor(0xf0, 0xf0, 0xf0));
    p.drawRect(QRectF(8, 14, 32, 24));
    p.setBrush(QColor(0x3a, 0x6e, 0xa5));
    p.drawRect(QRectF(12, 18, 10, 3));
    p.drawRect(QRectF(12, 24, 18, 3));
    p.drawRect(QRectF(12, 30, 14, 3));
    return image;
}

QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Writes the four bytes in little-endian order whatever the byte order of the host.
void appendLength(QByteArray& out, quint32 value) {
    const quint32 le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&le), 4);
}

// The length counts the bytes of the field alone, without the four bytes of the length itself.
// Text must therefore be converted to UTF-8 first, since its character count can be smaller.
void appendField(QByteArray& out, const QByteArray& bytes) {
    appendLength(out, quint32(bytes.size()));
    out.append(bytes);
}
}  // namespace

QString desktopDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

namespace {
// The desktop's own trust rule: only what the user made executable and owns is offered,
// so a file that arrived over the network (saved without the executable bit) never is.
bool trusted(const QFileInfo& entry) {
    return entry.isExecutable() && entry.ownerId() == uint(geteuid());
}
}  // namespace

QList<AppInformation> GetAppInformation(const QString& directory) {
    QList<AppInformation> apps;
    const QFileInfoList entries =
        QDir(directory).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        // The limit counts accepted applications, so entries that were skipped do not use it up.
        if (apps.size() >= kMaxEntries) break;
        if (!trusted(entry)) continue;
        if (entry.suffix() == QLatin1String("desktop")) {
            const Launcher launcher = readLauncher(entry.absoluteFilePath());
            if (!launcher.application || launcher.hidden) continue;
            QImage icon = loadIcon(launcher.icon);
            if (icon.isNull()) icon = genericIcon();
            apps.append({launcher.name, entry.absoluteFilePath(), png(icon)});
        } else {
            apps.append({entry.baseName(), entry.absoluteFilePath(), png(genericIcon())});
        }
    }
    return apps;
}

// Each application becomes name, path, the text "1", a four-byte number and the icon, each
// preceded by its length. The leading total includes its own four bytes: name "a", path "/b" and a
// 3-byte icon take 5 + 6 + 5 + 8 + 7 = 31 bytes, so the total reads 35. An empty list gives just
// the number 4.
QByteArray encode(const QList<AppInformation>& apps) {
    QByteArray entries;
    for (const AppInformation& app : apps) {
        appendField(entries, app.name.toUtf8());
        appendField(entries, app.path.toUtf8());
        appendField(entries, QByteArrayLiteral("1"));
        // Same layout as appendField, written by hand: the length 4, then the number 1 as its four
        // bytes.
        appendLength(entries, 4);
        appendLength(entries, 1);
        appendField(entries, app.icon);
    }
    QByteArray reply;
    appendLength(reply, quint32(entries.size() + 4));
    reply.append(entries);
    return reply;
}

bool startListed(const QString& path, const QString& directory) {
    // The path must equal a listed absolute path character for character; another spelling of the
    // same file does not match.
    for (const AppInformation& app : GetAppInformation(directory)) {
        if (app.path != path) continue;
        // A launcher is a text file that gio has to interpret, while a program is executed
        // directly with the directory as its working directory. The result tells only whether the
        // process could be started, not how it or gio ended.
        bool started;
        if (path.endsWith(QLatin1String(".desktop")))
            started =
                QProcess::startDetached(QStringLiteral("gio"), {QStringLiteral("launch"), path});
        else
            started = QProcess::startDetached(path, {}, directory);
        TAVORA_LOG("start app %s: %s", qPrintable(path), started ? "started" : "failed");
        return started;
    }
    TAVORA_LOG("start app refused: %s is not on the desktop's application list",
               qPrintable(path.left(300)));
    return false;
}
}  // namespace appinfo
