// One input as a command from the console: an accepted command keeps to its bounds, a
// refused one carries nothing to carry out.
#include <cstdint>
#include <cstdlib>

#include "fleet/fleetcommand.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    constexpr qint64 now = 1767500000000;
    const fleet::Command c = fleet::parseCommand(bytes, now);
    if (!c.ok()) {
        if (c.action != fleet::Action::None || !c.settings.isEmpty() || c.randomPassword)
            std::abort();
        return 0;
    }
    if (c.id.isEmpty() || c.id.size() > fleet::kMaxIdChars || c.expiresMs <= now ||
        c.expiresMs - now > fleet::kMaxExpiryAheadMs || c.action == fleet::Action::None)
        std::abort();
    if (c.action == fleet::Action::Message &&
        (c.text.size() > fleet::kMaxTextChars || c.durationSeconds < 1 ||
         c.durationSeconds > fleet::kMaxDurationSeconds))
        std::abort();
    if (c.action == fleet::Action::Set && c.settings.isEmpty() && !c.randomPassword) std::abort();
    return 0;
}
