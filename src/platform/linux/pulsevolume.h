#pragma once
// The default sink's volume through the PulseAudio protocol (PulseAudio or PipeWire's
// pulse server). Each call opens a short-lived connection, so a restarted sound
// server is picked up and no thread is kept.
#include "platform/inputbackend.h"

namespace platform {

class PulseVolume : public ISystemVolume {
public:
    int percent() override;
    void setPercent(int percent) override;
    int muted() override;
    bool setMuted(bool on) override;
};

}  // namespace platform
