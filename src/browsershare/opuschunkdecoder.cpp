/*
 * Decodes one Opus packet at a time with libavcodec and turns whatever sample format comes out
 * into interleaved 16-bit stereo. The constructor prepares the codec and sets ctx_ only when
 * everything worked, so a null ctx_ marks an unusable object and decode() then returns nothing.
 * The packet and frame structures are reused between calls, and the codec keeps state from one
 * packet to the next, so packets must come in order.
 */
#include "browsershare/opuschunkdecoder.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace {
// Clamped before the conversion, since a float outside the integer's range has no defined result:
// 1.2 gives about 39320 and becomes 32767.
int16_t toS16(float v) { return int16_t(std::clamp(v * 32767.0f, -32768.0f, 32767.0f)); }
}  // namespace

OpusChunkDecoder::OpusChunkDecoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_OPUS);
    if (!codec) return;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx) return;
    // The page sends bare packets, no header: the decoder mixes whatever the packets
    // carry to stereo at 48 kHz.
    ctx->sample_rate = kSampleRate;
    av_channel_layout_default(&ctx->ch_layout, kChannels);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!packet_ || !frame_ || avcodec_open2(ctx, codec, nullptr) < 0) {
        // packet_ and frame_ may be set already; the destructor frees them, and the free functions
        // accept null.
        avcodec_free_context(&ctx);
        return;
    }
    ctx_ = ctx;
}

OpusChunkDecoder::~OpusChunkDecoder() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&ctx_);
}

QByteArray OpusChunkDecoder::decode(const QByteArray& packet) {
    QByteArray out;
    if (!ctx_ || packet.isEmpty() || packet.size() > kMaxPacketBytes) return out;
    packet_->data = reinterpret_cast<uint8_t*>(const_cast<char*>(packet.constData()));
    packet_->size = int(packet.size());
    const int sent = avcodec_send_packet(ctx_, packet_);
    // The packet only borrowed the caller's bytes. Clearing the pointer keeps it from outliving
    // them.
    packet_->data = nullptr;
    packet_->size = 0;
    if (sent < 0) return out;
    // A packet may yield no frame or several, so frames are fetched until the decoder has no more.
    while (avcodec_receive_frame(ctx_, frame_) == 0) {
        appendFrame(out);
        av_frame_unref(frame_);
    }
    return out;
}

void OpusChunkDecoder::appendFrame(QByteArray& out) const {
    const int n = frame_->nb_samples;
    const int channels = frame_->ch_layout.nb_channels;
    if (n <= 0 || channels <= 0) return;
    const qsizetype at = out.size();
    // Two bytes per sample and side: a 20 ms frame of 960 samples adds 3840 bytes.
    out.resize(at + qsizetype(n) * kChannels * 2);
    auto* dst = reinterpret_cast<int16_t*>(out.data() + at);
    // Mono is played on both sides; past two channels only the first two are kept.
    const auto sample = [&](int i, int c) -> int16_t {
        // With one channel this is 0 for both sides; with six, the sides take 0 and 1.
        const int ch = std::min(c, channels - 1);
        // Planar formats have one array per channel, indexed by i alone. Packed ones keep the
        // channels side by side in the first array, hence i * channels + ch. An unlisted format
        // becomes silence of the right length.
        switch (frame_->format) {
            case AV_SAMPLE_FMT_FLTP:
                return toS16(reinterpret_cast<const float*>(frame_->extended_data[ch])[i]);
            case AV_SAMPLE_FMT_FLT:
                return toS16(reinterpret_cast<const float*>(frame_->data[0])[i * channels + ch]);
            case AV_SAMPLE_FMT_S16P:
                return reinterpret_cast<const int16_t*>(frame_->extended_data[ch])[i];
            case AV_SAMPLE_FMT_S16:
                return reinterpret_cast<const int16_t*>(frame_->data[0])[i * channels + ch];
            default:
                return 0;
        }
    };
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < kChannels; ++c)
            dst[i * kChannels + c] = sample(i, c);
}
