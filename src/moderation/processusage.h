#pragma once
// The receiver's own CPU use and memory, from /proc/self.
#include <QtGlobal>

namespace moderation {

class ProcessUsage {
public:
    // CPU in percent of one core since the previous call (0 on the first), and the
    // resident memory in bytes.
    struct Sample {
        double cpuPercent = 0;
        qint64 residentBytes = 0;
    };
    Sample sample();

private:
    qint64 lastTicks_ = -1;
    qint64 lastNs_ = 0;
};

}  // namespace moderation
