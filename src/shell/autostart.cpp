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

bool isEnabled(const QString& entry) {
    QFile file(entry);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QString text = QString::fromUtf8(file.read(64 * 1024));
    return valueOf(text, QStringLiteral("Hidden")) != QLatin1String("true") &&
           !valueOf(text, QStringLiteral("Exec")).isEmpty();
}

bool setEnabled(bool on, const QString& program, const QString& entry) {
    // A line break would end the Exec line and start lines of its own.
    if (on && (program.isEmpty() || program.contains(QLatin1Char('\n')) ||
               program.contains(QLatin1Char('\r'))))
        return false;
    if (!QDir().mkpath(QFileInfo(entry).absolutePath())) return false;
    QSaveFile file(entry);
    if (!file.open(QIODevice::WriteOnly)) return false;
    QByteArray text =
        "[Desktop Entry]\nType=Application\nName=TavoraServer\n"
        "Comment=Wireless screen sharing receiver\n";
    text += "Exec=" + (on ? quoteExec(program).toUtf8() : QByteArray()) + "\n";
    text += "Terminal=false\n";
    text += QByteArray("X-GNOME-Autostart-enabled=") + (on ? "true" : "false") + "\n";
    text += QByteArray("Hidden=") + (on ? "false" : "true") + "\n";
    file.write(text);
    return file.commit();
}

}  // namespace autostart
