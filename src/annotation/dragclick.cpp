/*
 * An event filter notes where and when a left press began and moves the window while the button is
 * held. The button still gets its events, so its clicked handler runs after a drag too and has to
 * ask isClick().
 */
#include "annotation/dragclick.h"

#include <QElapsedTimer>
#include <QMouseEvent>
#include <QWidget>

#include "app/config.h"

DragClick::DragClick(QWidget* w) : QObject(w), window(w) {}

void DragClick::watch(QWidget* button) { button->installEventFilter(this); }

quint32 DragClick::tick() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return quint32(clock.elapsed());
}

// Unsigned subtraction survives the counter's wrap: pressed at 4294967290 and asked at 10 gives 16
// ms.
bool DragClick::isClick() const { return quint32(tick() - pressTime) <= kClickMs; }

bool DragClick::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->buttons() == Qt::LeftButton) {
                TAVORA_LOG("Left pressed");
                // The grip point within the window, in global coordinates, so that moving the
                // window does not disturb the next step.
                dragOffset = mouse->globalPosition().toPoint() - window->pos();
                pressTime = tick();
                event->accept();
            }
            break;
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->buttons() == Qt::LeftButton) {
                TAVORA_LOG("Left move");
                window->move(mouse->globalPosition().toPoint() - dragOffset);
                emit moved(window->pos());
            }
            break;
        }
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                TAVORA_LOG("Left released");
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}
