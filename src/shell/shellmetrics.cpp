/*
 * Derives window sizes, fonts and web addresses for the shell's windows; the size functions depend
 * only on the width passed in.
 */
#include "shell/shellmetrics.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

#ifndef TAVORA_DOWNLOAD_HOST
// downloadPageNamed() compares with this same literal, so change both together.
#define TAVORA_DOWNLOAD_HOST "tavora.example.com"
#endif
#ifndef TAVORA_WEBSITE_URL
#define TAVORA_WEBSITE_URL "https://tavora.example.com"
#endif

namespace shell {

int primaryScreenWidth() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().width() : 1366;
}

// The height follows the width to keep the ratio: a 2560 pixel screen gives 844 x 535, a 1366
// pixel one the 630 x 400 floor.
QSize mainWindowSize(int screenWidth) {
    const int w = std::max(630, int(screenWidth * 0.33));
    return {w, w * 400 / 630};
}

QSize wizardSize(int screenWidth) {
    const int w = std::max(800, int(0.416 * screenWidth));
    return {w, w * 512 / 800};
}

QSize editDialogSize(int screenWidth) {
    const int w = std::max(343, int(0.178 * screenWidth));
    return {w, w * 160 / 343};
}

QSize messageBoxSize(int screenWidth) {
    const int w = std::max(400, screenWidth / 4);
    return {w, w * 13 / 40};
}

QFont scaledFont(const QFont& base, int n, double scale, QFont::Weight weight) {
    QFont font(base);
    // Qt does not accept a pixel size below 1.
    font.setPixelSize(std::max(1, int(n * scale)));
    font.setWeight(weight);
    return font;
}

QStringList uiFamilies() {
    return {QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
            QStringLiteral("Noto Sans CJK TC"), QStringLiteral("DejaVu Sans")};
}

void installFontFallbacks() {
    const QStringList families = uiFamilies();
    // A substitution applies only where the named family is not installed.
    for (const char* named : {"微软雅黑", "Microsoft YaHei", "Calibri"})
        QFont::insertSubstitutions(QString::fromUtf8(named), families);
    QFont font = QGuiApplication::font();
    // The current default family stays first; the others fill in glyphs it lacks.
    font.setFamilies(QStringList{font.family()} + families);
    QGuiApplication::setFont(font);
}

QString downloadHost() { return QStringLiteral(TAVORA_DOWNLOAD_HOST); }
bool downloadPageNamed() { return downloadHost() != QLatin1String("tavora.example.com"); }
QString websiteUrl() { return QStringLiteral(TAVORA_WEBSITE_URL); }

}  // namespace shell
