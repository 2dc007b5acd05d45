/*
 * Holds stateless rules for what a sender hands over. A display name is reduced to one path
 * component and joined to the directory, and a stored file is judged by permission, suffix, first
 * bytes and MIME type. openWithDesktop does not make that judgement itself, so callers ask
 * mayRunAsProgram first. A save directory is checked as text, then again with links resolved.
 */
#include "presentation/savefile/receivedfiles.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include "app/config.h"

namespace receivedfiles {
namespace {
// Matched with inherits, so a type derived from one of these counts as well.
const char* const kRunnableTypes[] = {
    "application/x-executable",
    "application/x-sharedlib",
    "application/x-pie-executable",
    "application/x-core",
    "application/x-shellscript",
    "application/x-desktop",
    "application/x-ms-dos-executable",
    "application/x-msdownload",
    "application/x-msi",
    "application/vnd.microsoft.portable-executable",
    "application/x-ms-shortcut",
    "application/x-perl",
    "text/x-python",
    "text/x-python3",
    "application/x-ruby",
    "application/x-php",
    "application/x-java-archive",
    "application/java-archive",
    "application/x-java-jnlp-file",
    "application/x-bat",
    "application/x-csh",
    "application/x-appimage",
    "application/vnd.appimage",
    "application/vnd.flatpak",
    "application/vnd.debian.binary-package",
    "application/x-rpm",
    "application/x-deb",
    "text/x-tcl",
    "application/x-awk",
    "application/x-lua",
    "text/x-lua",
    "application/x-sh",
    "application/x-powershell",
    "text/vbscript",
    "text/vbs",
};
// Lower case and without the dot, because the suffix is lowered before the comparison: "Setup.EXE"
// is looked up as "exe".
const char* const kRunnableSuffixes[] = {
    "sh",  "bash", "zsh",     "csh", "ksh", "fish",       "desktop", "py",  "pyw", "pl",  "rb",
    "php", "run",  "bin",     "out", "elf", "appimage",   "exe",     "com", "bat", "cmd", "msi",
    "scr", "jar",  "jnlp",    "deb", "rpm", "flatpakref", "ps1",     "vbs", "vbe", "wsf", "lnk",
    "js",  "mjs",  "command", "tcl", "lua", "awk",        "so",      "ko",  "apk",
};

// Measures UTF-8 bytes but removes UTF-16 units from the end, hence the new count after each step:
// "aéé" has 5 bytes and becomes "aé" for a limit of 3. The limit must not be negative, or the loop
// would not end.
QString cutToBytes(QString name, int limit) {
    while (name.toUtf8().size() > limit)
        name.chop(1);
    return name;
}
}  // namespace

QString safeFileName(const QString& displayName) {
    QString name;
    for (const QChar c : displayName) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 ||
            c.unicode() == 0x7f)
            name += QLatin1Char('_');
        else
            name += c;
    }
    // Trimming comes before the dot test, otherwise " .profile" would keep its leading dot. Each
    // leading dot is replaced, so "../a", by now ".._a", becomes "___a".
    name = name.trimmed();
    for (int i = 0; i < name.size() && name[i] == QLatin1Char('.'); ++i)
        name[i] = QLatin1Char('_');
    if (name.isEmpty()) name = QStringLiteral("received-file");
    if (name.toUtf8().size() > 255) {
        // The suffix survives the cut, shortened to 16 characters: 300 letters plus ".pdf" keep
        // 251 letters and the 4-byte tail. The tail takes at most 49 bytes, so the limit for the
        // rest stays positive.
        const QString suffix = QFileInfo(name).suffix().left(16);
        const QString tail = suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
        name = cutToBytes(name.left(name.size() - tail.size()), 255 - int(tail.toUtf8().size())) +
               tail;
    }
    return name;
}

QString pathIn(const QString& directory, const QString& displayName) {
    return QDir(directory).filePath(safeFileName(displayName));
}

bool mayRunAsProgram(const QString& path) {
    const QFileInfo info(path);
    if (info.isExecutable()) return true;
    const QString suffix = info.suffix().toLower();
    for (const char* s : kRunnableSuffixes)
        if (suffix == QLatin1String(s)) return true;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray head = file.read(4);
        // The ELF literal is split because E is a hex digit and would otherwise be read as part of
        // the \x7f escape.
        if (head.startsWith("#!") ||
            head.startsWith("\x7f"
                            "ELF") ||
            head.startsWith("MZ"))
            return true;
    }
    // A file that cannot be opened skips the byte test above but is still judged here.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    for (const char* t : kRunnableTypes)
        if (type.inherits(QLatin1String(t))) return true;
    return false;
}

bool isSlideShow(const QString& path) {
    for (const char* s : {".pptx", ".ppt", ".PPTX", ".PPT"})
        if (path.endsWith(QLatin1String(s))) return true;
    return false;
}

bool openWithDesktop(const QString& path) {
    bool started = false;
    if (isSlideShow(path)) {
        QString office = QStandardPaths::findExecutable(QStringLiteral("libreoffice"));
        if (office.isEmpty()) office = QStandardPaths::findExecutable(QStringLiteral("soffice"));
        // startDetached tells only whether the process was launched. With no office program or a
        // failed launch, started stays false and the default handler gets the file.
        if (!office.isEmpty())
            started = QProcess::startDetached(office, {QStringLiteral("--show"), path});
        if (!started) TAVORA_LOG("no slide show started for %s, opening it", qPrintable(path));
    }
    if (!started) started = QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    // One more plain request when the first one failed.
    if (!started) started = QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    if (!started) TAVORA_LOG("cannot open %s", qPrintable(path));
    return started;
}

bool acceptableRemoteSaveDirectory(const QString& path) {
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) return false;
    auto inside = [](const QString& candidate, const QString& home) {
        if (candidate == home) return true;
        // The added slash keeps "/home/u2" from counting as inside "/home/u".
        const QString prefix = home.endsWith(QLatin1Char('/')) ? home : home + QLatin1Char('/');
        if (!candidate.startsWith(prefix)) return false;
        const QStringList parts =
            candidate.mid(prefix.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (const QString& part : parts)
            if (part.startsWith(QLatin1Char('.'))) return false;
        return true;
    };
    const QString home = QDir::cleanPath(QDir::homePath());
    if (!inside(QDir::cleanPath(path), home)) return false;
    // Links resolved: the deepest part that exists must stay inside as well.
    QString existing = QDir::cleanPath(path);
    // canonicalFilePath is empty for a path that does not exist, so a folder yet to be created is
    // judged by its nearest existing parent: "/home/u/New/Sub" by "/home/u". The size test ends
    // the climb at "/".
    while (!QFileInfo::exists(existing) && existing.size() > 1)
        existing = QFileInfo(existing).path();
    const QString canonicalHome = QFileInfo(home).canonicalFilePath();
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    if (canonicalHome.isEmpty() || canonical.isEmpty() || !inside(canonical, canonicalHome))
        return false;
    // Not the desktop nor below it: what lands there is offered as a launcher.
    const QString desktop =
        QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
    auto below = [](const QString& candidate, const QString& dir) {
        return candidate == dir || candidate.startsWith(dir + QLatin1Char('/'));
    };
    // Must come before the calls of below: with an empty desktop path they would test for a
    // leading "/" and match every absolute path.
    if (desktop.isEmpty()) return true;
    if (below(QDir::cleanPath(path), desktop)) return false;
    const QString canonicalDesktop = QFileInfo(desktop).canonicalFilePath();
    return canonicalDesktop.isEmpty() || !below(canonical, canonicalDesktop);
}
}  // namespace receivedfiles
