#pragma once
// The board's small windows are dragged by their buttons (mouse or finger), so each
// button tells a click from a drag by the time between press and release.
#include <QObject>
#include <QPoint>

class QWidget;

class DragClick : public QObject {
    Q_OBJECT
public:
    // A press held longer than this was a drag.
    static constexpr quint32 kClickMs = 200;

    // Moves `window` while a watched button is dragged.
    explicit DragClick(QWidget* window);
    // Watches `button` without taking any of its events.
    void watch(QWidget* button);
    // True when the last left press was at most kClickMs ago.
    bool isClick() const;

    static quint32 tick();

signals:
    void moved(QPoint topLeft);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window;
    QPoint dragOffset;
    quint32 pressTime = 0;
};
