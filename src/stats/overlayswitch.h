#pragma once
// Whether the figures show over the senders' windows: one switch for the tray menu,
// the main window and every overlay, kept in the settings. GUI thread.
#include <QObject>

namespace stats {

class OverlaySwitch : public QObject {
    Q_OBJECT
public:
    static OverlaySwitch* instance();

    bool enabled() const { return enabled_; }
    // Stores the choice and tells everyone.
    void setEnabled(bool on);
    // Takes up a change of the stored setting made elsewhere.
    void reload();

signals:
    void changed(bool on);

private:
    OverlaySwitch();
    bool enabled_ = false;
};

}  // namespace stats
