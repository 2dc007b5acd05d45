/*
 * Compares running counts with their values at the start, so earlier pictures do not count, and
 * returns the next steps as bits.
 */
#include "browsershare/sharepicturewatch.h"

namespace share {

void PictureWatch::start(qint64 nowMs, qint64 decoded, qint64 shown) {
    watching_ = true;
    late_ = false;
    // The first key frame request therefore comes one full interval after the start.
    startedMs_ = lastAskMs_ = nowMs;
    decodedBase_ = decoded;
    shownBase_ = shown;
}

int PictureWatch::update(qint64 nowMs, qint64 decoded, qint64 shown) {
    if (!watching_) return None;
    if (shown > shownBase_) {
        watching_ = false;
        return Shown;
    }
    int actions = None;
    if (decoded <= decodedBase_ && nowMs - lastAskMs_ >= kKeyFrameMs) {
        lastAskMs_ = nowMs;
        actions |= AskKeyFrame;
    }
    if (!late_ && nowMs - startedMs_ >= kLateMs) {
        late_ = true;
        actions |= Late;
    }
    return actions;
}

}  // namespace share
