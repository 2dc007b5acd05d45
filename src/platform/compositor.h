#pragma once
// Whether a compositing manager runs on the display. Without one, translucent
// windows show their transparent parts black, so widgets that would rely on
// translucency pick an opaque form while active() is false.
#include <QObject>

namespace platform {

class CompositorWatch : public QObject {
    Q_OBJECT
public:
    // The one watch of the process; create it on the GUI thread (it is created on
    // first use and lives until the process ends).
    static CompositorWatch* instance();

    // True when a compositing manager owns the screen's _NET_WM_CM_S<n> selection.
    // On platforms other than X11 (Wayland composites always) it is true.
    bool active() const { return isActive; }

signals:
    void activeChanged(bool active);

private:
    explicit CompositorWatch(QObject* parent = nullptr);
    ~CompositorWatch() override;
    void recheck();

    class EventFilter;
    EventFilter* filter = nullptr;
    bool isActive = true;
};

}  // namespace platform
