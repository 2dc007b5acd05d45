/*
 * Grants a picture when its destination's last one is old enough and a token bucket shared by all
 * destinations has one left; a refused request takes no token and records no time.
 */
#include "discovery/picturerate.h"

#include <QtGlobal>

void PictureRateLimit::forgetOld(qint64 nowMs) {
    for (auto it = lastSent.begin(); it != lastSent.end();)
        it = nowMs - it.value() >= kPerDestinationMs ? lastSent.erase(it) : std::next(it);
}

bool PictureRateLimit::allow(const QString& destination, qint64 nowMs) {
    if (refilledAt < 0) refilledAt = nowMs;
    // An elapsed 125 ms adds 3 tokens (125 * 24 / 1000); the cap stops idle time from saving up a
    // larger burst.
    tokens = qMin<double>(kOverallPerSecond,
                          tokens + double(nowMs - refilledAt) * kOverallPerSecond / 1000.0);
    refilledAt = nowMs;
    const auto it = lastSent.constFind(destination);
    if (it != lastSent.constEnd() && nowMs - it.value() < kPerDestinationMs) return false;
    if (tokens < 1) return false;
    if (it == lastSent.constEnd() && lastSent.size() >= kTrackedDestinations) {
        forgetOld(nowMs);
        // Still full: that many destinations within one period are a flood.
        if (lastSent.size() >= kTrackedDestinations) return false;
    }
    tokens -= 1;
    lastSent.insert(destination, nowMs);
    return true;
}
