/*
 * Writes and reads one desktop-entry file as plain text, with no state kept between calls.
 * isAutoRun judges by the Hidden and Exec keys alone, so what setAutoRun writes for them must stay
 * in step with that test. Switching off rewrites the entry with an empty Exec instead of deleting
 * it.
 */
#include "autorun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

namespace {
// Exec arguments are quoted when they hold characters the desktop-entry format reserves.
QString quoteExec(const QString& program) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool needsQuotes = false;
    for (QChar c : program)
        needsQuotes |= reserved.contains(c);
    if (!needsQuotes) return program;
    // Inside the quotes four characters also need a backslash: /opt/a $b becomes "/opt/a \$b",
    // while /opt/a b is only wrapped.
    QString escaped;
    for (QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\'))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// The first matching line wins, in whatever group it stands; a missing key and an empty value both
// give an empty string.
QString valueOf(const QString& text, const QString& key) {
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        QString trimmed = line.trimmed();
        if (trimmed.startsWith(key + QLatin1Char('=')))
            return trimmed.mid(key.size() + 1).trimmed();
    }
    return {};
}
}  // namespace

namespace autorun {
QString entryPath() {
    QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
    // Empty parts are skipped, so ":/a" gives /a; an unset variable gives an empty string and
    // takes the fallback.
    QString first = dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts).value(0);
    if (first.isEmpty()) first = QStringLiteral("/etc/xdg");
    return first + QStringLiteral("/autostart/TavoraServer.desktop");
}

QString receiverPath(const QString& launcherPath) {
    const QString from = QStringLiteral("TavoraLauncher");
    // Searching from the end leaves a directory of the same name alone:
    // /TavoraLauncher/TavoraLauncher becomes /TavoraLauncher/TavoraServer.
    int at = launcherPath.lastIndexOf(from);
    if (at < 0) return launcherPath;
    QString path = launcherPath;
    return path.replace(at, from.size(), QStringLiteral("TavoraServer"));
}

bool isAutoRun(const QString& entry) {
    QFile file(entry);
    if (!file.open(QIODevice::ReadOnly)) return false;
    QString text = QString::fromUtf8(file.readAll());
    return valueOf(text, QStringLiteral("Hidden")) != QLatin1String("true") &&
           !valueOf(text, QStringLiteral("Exec")).isEmpty();
}

bool setAutoRun(const QString& entry, bool on, const QString& program) {
    if (!QDir().mkpath(QFileInfo(entry).absolutePath())) return false;
    // The old entry stays untouched until commit() replaces it, so a failed write loses nothing.
    QSaveFile file(entry);
    if (!file.open(QIODevice::WriteOnly)) return false;
    QTextStream out(&file);
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=TavoraServer\n"
        << "Comment=Wireless screen sharing receiver\n"
        << "Exec=" << (on ? quoteExec(program) : QString()) << "\n"
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=" << (on ? "true" : "false") << "\n"
        << "Hidden=" << (on ? "false" : "true") << "\n";
    // The stream buffers its text, which must reach the file before commit().
    out.flush();
    if (!file.commit()) return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                        QFileDevice::ReadOther);
    return true;
}
}  // namespace autorun
