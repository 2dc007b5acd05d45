#pragma once
// Sizes of the shell's windows from the primary screen's width, the fonts they use
// and the build's download page host.
#include <QFont>
#include <QSize>
#include <QString>
#include <QStringList>

namespace shell {

// Width of the primary screen (1366 when there is none, the smallest we meet).
int primaryScreenWidth();

QSize mainWindowSize(int screenWidth);  // 630 x 400 floor, 0.33 of the screen
QSize wizardSize(int screenWidth);      // 800 x 512 floor, 0.416 of the screen
QSize editDialogSize(int screenWidth);  // 343 x 160 floor, 0.178 of the screen
QSize messageBoxSize(int screenWidth);  // 400 x 130 floor, a quarter of the screen

// A copy of `base` with pixel size int(n * scale) and the given weight.
QFont scaledFont(const QFont& base, int n, double scale, QFont::Weight weight);

// Families that render Latin and Chinese well, in order of preference; the
// families the windows name ("微软雅黑", Calibri) fall back to these.
QStringList uiFamilies();
// Registers the fallbacks for the named families; call once before any window.
void installFontFallbacks();

// The host of the sender apps' download page ("http://" + host is in the QR code)
// and the maker's web site of the About box.
QString downloadHost();
// False for a build that keeps the placeholder host: the QR code then carries the
// share page's address instead.
bool downloadPageNamed();
QString websiteUrl();

}  // namespace shell
