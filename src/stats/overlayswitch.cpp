/*
 * Holds a cached copy of the stored setting and emits changed() only when that copy flips, after
 * updating it, so a listener already reads the new value from enabled().
 */
#include "stats/overlayswitch.h"

#include "app/config.h"
#include "app/settings.h"

namespace stats {

OverlaySwitch* OverlaySwitch::instance() {
    static OverlaySwitch* s = new OverlaySwitch();
    return s;
}

OverlaySwitch::OverlaySwitch() : enabled_(settings::statsOverlayEnabled()) {}

void OverlaySwitch::setEnabled(bool on) {
    // Compared with the stored value, since the cache may lag behind it.
    if (settings::statsOverlayEnabled() != on) settings::setStatsOverlayEnabled(on);
    if (on == enabled_) return;
    enabled_ = on;
    TAVORA_LOG("statistics overlay %s", on ? "on" : "off");
    emit changed(on);
}

void OverlaySwitch::reload() {
    const bool on = settings::statsOverlayEnabled();
    if (on == enabled_) return;
    enabled_ = on;
    TAVORA_LOG("statistics overlay %s", on ? "on" : "off");
    emit changed(on);
}

}  // namespace stats
