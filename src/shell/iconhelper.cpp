/*
 * Loads the icon font from the first usable path and puts single glyphs of it on labels and
 * buttons through one shared object.
 */
#include "shell/iconhelper.h"

#include <QAbstractButton>
#include <QFontDatabase>
#include <QLabel>
#include <QMutex>

#include "app/config.h"

namespace {
// The font from the resources when the build bundled it, else Debian's copy
// (fonts-font-awesome); nothing of it is kept in the repository.
const char* const fontFiles[] = {
    ":/res/fontawesome-webfont.ttf",
    "/usr/share/fonts/truetype/font-awesome/fontawesome-webfont.ttf",
    "/usr/share/fonts-font-awesome/fonts/fontawesome-webfont.ttf",
};
}  // namespace

// Created on first use under the mutex and never deleted. The first call needs a running
// QGuiApplication, because the constructor uses the font database.
IconHelper* IconHelper::instance() {
    static QMutex creation;
    static IconHelper* helper = nullptr;
    QMutexLocker locker(&creation);
    if (!helper) helper = new IconHelper();
    return helper;
}

IconHelper::IconHelper() {
    for (const char* file : fontFiles) {
        const int id = QFontDatabase::addApplicationFont(QString::fromUtf8(file));
        // A negative id means the file did not load; the next path is tried.
        if (id < 0) continue;
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (families.isEmpty()) continue;
        iconFont = QFont(families.first());
        isLoaded = true;
        return;
    }
    TAVORA_LOG("icon font not found, icons drawn as plain characters");
}

void IconHelper::setIcon(QLabel* label, QChar c, int size) {
    // Sizing a copy leaves the shared font unchanged for other callers.
    QFont font = iconFont;
    font.setPointSize(size);
    label->setFont(font);
    label->setText(c);
}

void IconHelper::setIcon(QAbstractButton* button, QChar c, int size) {
    QFont font = iconFont;
    font.setPointSize(size);
    button->setFont(font);
    button->setText(c);
}
