#pragma once
// The mirror page as the mirror stream receiver drives it (from its own thread).
#include <QByteArray>
#include <cstdint>

// One H.264 access unit, timestamps unset.
using Packet = QByteArray;

class IMirrorControl {
public:
    virtual ~IMirrorControl() = default;
    virtual void MirrorOpen(const char* codecConfig, int length) = 0;
    virtual void MirrorClose() = 0;
    virtual void MirrorPushPacket(Packet packet) = 0;
    virtual void MirrorKeepAlive() = 0;
    // A stream whose key frames carry the configuration (browser senders): opens
    // the decoder for the codec (an AVCodecID), pushes without ever blocking (false:
    // the queue is full, the packet is dropped), and counts decoder restarts after
    // errors, so the sender can be asked for a key frame.
    virtual void MirrorOpenCodec(int codecId) = 0;
    // captureUs: the sender's capture time (us since the epoch), 0 when unknown.
    virtual bool MirrorTryPushPacket(Packet packet, int64_t captureUs) = 0;
    virtual int MirrorDecoderRestarts() = 0;
    // Pictures decoded, and painted, since the page was made; any thread.
    virtual qint64 MirrorPicturesDecoded() = 0;
    virtual qint64 MirrorPicturesShown() = 0;
};
