/*
 * Pure size arithmetic, plus two helpers that fall back to 1920x1080 without a screen.
 */
#include "annotation/boardgeometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace board {

int openWindowSide(int screenWidth) { return int(0.11 * std::max(630.0, 0.33 * screenWidth)); }

// A width of 1920 gives 199, raised to 200, so 200x50; 3840 gives 399x99.
QSize controlBarSize(int screenWidth) {
    const int w = std::max(200, int(0.104 * screenWidth));
    return QSize(w, int(0.25 * w));
}

int toolPanelHeight(int barWidth) { return int(0.29 * barWidth); }

// For 1920x1080 and a 200x50 widget, the width shrinks to 1710 and the top becomes 755, giving
// (1709, 755).
QPoint placement(const QRect& available, const QSize& size) {
    QRect area = available;
    area.setWidth(area.width() - (size.width() + 10));
    area.setTop(int(0.7 * area.bottom()));
    return area.topRight();
}

void place(QWidget* widget) {
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    widget->move(placement(available, widget->size()));
}

int primaryScreenWidth() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().width() : 1920;
}

}  // namespace board
