#pragma once
// Sizes and placement of the board's small windows, derived from the primary screen.
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace board {

// Side of the square floating button for a primary screen `screenWidth` wide.
int openWindowSide(int screenWidth);
// The control bar (the tool panel has the same width).
QSize controlBarSize(int screenWidth);
// Height of the open tool panel above a bar `barWidth` wide.
int toolPanelHeight(int barWidth);

// Top-left corner for a widget of `size` in the available area (work area without
// the task bar): 11 pixels in from the right edge, at 70 % of the height.
QPoint placement(const QRect& available, const QSize& size);
// Moves `widget` there on the primary screen.
void place(QWidget* widget);

// Width of the primary screen's geometry (1920 when there is no screen).
int primaryScreenWidth();

}  // namespace board
