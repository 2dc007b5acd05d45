#include "shell/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {
// Exec arguments are quoted when they hold characters the desktop-entry format reserves.
QString quoteExec(const QString& program) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`%");
    bool needsQuotes = false;
    for (QChar c : program)
        needsQuotes |= reserved.contains(c);
    QString escaped;
    for (QChar c : program) {
        if (c == QLatin1Char('%')) {
            escaped += QStringLiteral("%%");  // a field code otherwise
            continue;
        }
        if (needsQuotes && (c == QLatin1Char('"') || c == QLatin1Char('`') ||
                            c == QLatin1Char('$') || c == QLatin1Char('\\')))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    return needsQuotes ? QLatin1Char('"') + escaped + QLatin1Char('"') : escaped;
}

QString valueOf(const QString& text, const QString& key) {
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(key + QLatin1Char('=')))
            return trimmed.mid(key.size() + 1).trimmed();
    }
    return {};
}
}  // namespace

namespace autostart {

QString entryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/TavoraServer.desktop");
}

bool isEnabled(const QString& program, const QString& entry) {
    QFile file(entry);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QString text = QString::fromUtf8(file.read(64 * 1024));
    return valueOf(text, QStringLiteral("Hidden")) != QLatin1String("true") &&
           valueOf(text, QStringLiteral("X-GNOME-Autostart-enabled")) != QLatin1String("false") &&
           !program.isEmpty() && valueOf(text, QStringLiteral("Exec")) == quoteExec(program);
}

bool setEnabled(bool on, const QString& program, const QString& entry) {
    // A per-user entry of this name shadows the machine-wide one of the same name, so
    // off removes it instead of keeping it hidden: the machine-wide start stays in force.
    if (!on) return QFile::remove(entry) || !QFileInfo::exists(entry);
    // A line break would end the Exec line and start lines of its own.
    if (program.isEmpty() || program.contains(QLatin1Char('\n')) ||
        program.contains(QLatin1Char('\r')))
        return false;
    if (!QDir().mkpath(QFileInfo(entry).absolutePath())) return false;
    QSaveFile file(entry);
    if (!file.open(QIODevice::WriteOnly)) return false;
    QByteArray text =
        "[Desktop Entry]\nType=Application\nName=TavoraServer\n"
        "Comment=Wireless screen sharing receiver\n";
    text += "Exec=" + quoteExec(program).toUtf8() + "\n";
    text += "Terminal=false\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    text += "Hidden=false\n";
    file.write(text);
    return file.commit();
}

}  // namespace autostart
