#pragma once
// Opus packets from the share page to 16-bit stereo PCM at 48 kHz, the format the
// sound output is opened with. One object per share; not thread-safe.
#include <QByteArray>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class OpusChunkDecoder {
public:
    static constexpr int kSampleRate = 48000;
    static constexpr int kChannels = 2;
    // An Opus packet is at most 120 ms of frames of at most 1275 bytes each.
    static constexpr int kMaxPacketBytes = 48 * 1275;

    OpusChunkDecoder();
    ~OpusChunkDecoder();
    OpusChunkDecoder(const OpusChunkDecoder&) = delete;
    OpusChunkDecoder& operator=(const OpusChunkDecoder&) = delete;

    bool ok() const { return ctx_ != nullptr; }
    // Interleaved little-endian PCM of one packet; empty when the packet is refused.
    QByteArray decode(const QByteArray& packet);

private:
    void appendFrame(QByteArray& out) const;

    AVCodecContext* ctx_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
};
