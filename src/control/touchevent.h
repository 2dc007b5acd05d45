#pragma once
// One gesture step from a sender: action code, an extra value and the points in the
// senders' 1280 x 720 reference space.
#include <QList>
#include <QPointF>
#include <QString>

struct TouchEvent {
    enum Action { Down = 0, Up = 1, Move = 2, LongPress = 4, SecondDown = 261 };
    int action = 0;
    int extra = 0;
    QList<QPointF> points;
};

namespace control {
// Reads "{x,y}{x,y}..." into `points`. False when a group lacks a "," or a closing
// "}", or a coordinate is not a finite number.
bool parsePointList(const QString& text, QList<QPointF>* points);
}  // namespace control
