#pragma once
// Dragging a frameless window by its background with the left mouse button: the
// press stores cursor minus window position, moves with the button held follow the
// cursor, the release ends it. Other buttons are ignored.
#include <QMouseEvent>
#include <QPoint>
#include <QWidget>

struct WindowDrag {
    bool dragging = false;
    QPoint dragOffset;

    void press(QWidget* window, QMouseEvent* event) {
        if (event->button() != Qt::LeftButton) return;
        dragging = true;
        dragOffset = event->globalPosition().toPoint() - window->pos();
    }
    void move(QWidget* window, QMouseEvent* event) {
        if (dragging && (event->buttons() & Qt::LeftButton))
            window->move(event->globalPosition().toPoint() - dragOffset);
    }
    void release(QMouseEvent* event) {
        if (event->button() == Qt::LeftButton) dragging = false;
    }
};
