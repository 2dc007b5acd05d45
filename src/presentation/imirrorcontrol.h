#pragma once
// The mirror page as the mirror stream receiver drives it (from its own thread).
#include <QByteArray>

// One H.264 access unit, timestamps unset.
using Packet = QByteArray;

class IMirrorControl {
public:
    virtual ~IMirrorControl() = default;
    virtual void MirrorOpen(const char* codecConfig, int length) = 0;
    virtual void MirrorClose() = 0;
    virtual void MirrorPushPacket(Packet packet) = 0;
    virtual void MirrorKeepAlive() = 0;
};
