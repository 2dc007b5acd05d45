#include "presentation/stacking/overscreen.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace presentation {
namespace {
class OverScreen : public QObject {
public:
    OverScreen(QWidget* control, QWidget* screen)
        : QObject(control), control(control), screen(screen) {
        control->installEventFilter(this);
        watchScreen();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == control && event->type() == QEvent::Show) {
            controlShowing();
        } else if (watched == screenWindow && event->type() == QEvent::Expose && screenWindow &&
                   screenWindow->isExposed() && early) {
            // Shown while the screen was still on its way to the window manager: it took
            // the control on before the screen and knew no owner for it. Shown again now,
            // it is taken on as the screen's.
            early = false;
            if (control->isVisible()) {
                control->hide();
                control->show();
                control->raise();
            }
        }
        return false;
    }

private:
    // The show event comes before the window is mapped: the window manager reads the
    // owner when it takes the window on.
    void controlShowing() {
        watchScreen();
        QWindow* own = control->windowHandle();
        if (!own || !screenWindow) return;
        if (own->transientParent() != screenWindow) own->setTransientParent(screenWindow);
        early = !screenWindow->isExposed();
    }

    void watchScreen() {
        QWindow* now = screen ? screen->windowHandle() : nullptr;
        if (now == screenWindow) return;
        if (screenWindow) screenWindow->removeEventFilter(this);
        screenWindow = now;
        if (screenWindow) screenWindow->installEventFilter(this);
    }

    QWidget* control;  // owns this
    QPointer<QWidget> screen;
    QPointer<QWindow> screenWindow;
    bool early = false;  // shown before the screen was on screen
};
}  // namespace

void keepOverScreen(QWidget* control, QWidget* screen) {
    if (!control || !screen || !control->isWindow()) return;
    new OverScreen(control, screen);
}

}  // namespace presentation
