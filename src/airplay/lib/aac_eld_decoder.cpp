/*
 * Decodes AAC-ELD access units with libavcodec into fixed blocks of interleaved 16-bit stereo.
 * Opening allocates the context, packet and frame once and configures the codec from a constant,
 * since the access units carry no configuration; each decode call then reuses all three. A call
 * sends one access unit, takes one frame back, checks its shape and converts its planes to PCM.
 * Failures are printed and reported as 0 bytes consumed, and the decoder object stays allocated
 * until it is closed.
 */
#include "airplay/lib/aac_eld_decoder.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

namespace {
// AAC-ELD (object type 39), 44100 Hz, 2 channels, 480-sample frames.
const unsigned char kAudioSpecificConfig[4] = {0xF8, 0xE8, 0x50, 0x00};
constexpr int kSamplesPerFrame = 480;
constexpr int kChannels = 2;
constexpr int kAudioObjectType = 39;  // ER AAC-ELD, as configured
// The code the stream's decoders report for a frame that is too short.
constexpr int kNotEnoughBits = 0x1002;

// Scales to the 16-bit range and clamps before rounding: 0.5 becomes 16384, while 1.0 would scale
// to 32768 and is held at 32767.
inline int16_t to_s16(float v) {
    float scaled = v * 32768.0f;
    // The test is negated because comparisons with NaN are false; writing it as scaled <= -32768
    // would let NaN reach lrintf().
    if (!(scaled > -32768.0f)) return -32768;  // also catches NaN
    if (scaled >= 32767.0f) return 32767;
    return int16_t(lrintf(scaled));
}
}  // namespace

struct aac_eld_decoder_s {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
};

aac_eld_decoder_t* aac_eld_decoder_open(void) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    auto* d = new aac_eld_decoder_s;
    if (codec) d->context = avcodec_alloc_context3(codec);
    d->packet = av_packet_alloc();
    d->frame = av_frame_alloc();
    // The allocations are checked together, and close copes with the members that are still null,
    // so one cleanup path serves a partly built decoder.
    if (!codec || !d->context || !d->packet || !d->frame) {
        printf("aacDecoder open faild!\n");
        aac_eld_decoder_close(d);
        return nullptr;
    }
    // The context owns this buffer from here on and avcodec_free_context() releases it, which
    // requires an av_malloc allocation. The codec reads it during avcodec_open2(), so it must be
    // filled before that call.
    d->context->extradata = static_cast<uint8_t*>(
        av_mallocz(sizeof(kAudioSpecificConfig) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (d->context->extradata) {
        memcpy(d->context->extradata, kAudioSpecificConfig, sizeof(kAudioSpecificConfig));
        d->context->extradata_size = sizeof(kAudioSpecificConfig);
    }
    d->context->sample_rate = 44100;
    av_channel_layout_default(&d->context->ch_layout, kChannels);
    if (!d->context->extradata || avcodec_open2(d->context, codec, nullptr) < 0) {
        printf("Unable to set configRaw\n");
        aac_eld_decoder_close(d);
        return nullptr;
    }
    if (d->context->sample_rate <= 0 || d->context->ch_layout.nb_channels <= 0) {
        printf("aacDecoder_GetStreamInfo failed!\n");
        aac_eld_decoder_close(d);
        return nullptr;
    }
    // Used for the log line alone; decoding checks each frame against kSamplesPerFrame itself.
    int frame_size = d->context->frame_size > 0 ? d->context->frame_size : kSamplesPerFrame;
    printf("stream info: channel = %d\tsample_rate = %d\tframe_size = %d\taot = %d\tbitrate = %d\n",
           d->context->ch_layout.nb_channels, d->context->sample_rate, frame_size, kAudioObjectType,
           int(d->context->bit_rate));
    fflush(stdout);
    return d;
}

// Accepts null and partly built decoders: the libav free functions ignore null members, and open
// relies on that in its error paths.
void aac_eld_decoder_close(aac_eld_decoder_t* d) {
    if (!d) return;
    av_frame_free(&d->frame);
    av_packet_free(&d->packet);
    avcodec_free_context(&d->context);
    delete d;
}

// Prints the code and returns 0, so a caller can pass the result straight on as the number of
// bytes consumed.
static int decode_error(int code) {
    if (code == kNotEnoughBits) printf("not enough\n");
    printf("aacDecoder_DecodeFrame : 0x%x\n", unsigned(code));
    return 0;
}

int aac_eld_decoder_decode(aac_eld_decoder_t* d, const unsigned char* payload, int payloadlen,
                           unsigned char* pcm, int* pcmlen) {
    *pcmlen = 0;
    if (!d) return 0;
    // An empty packet would put the codec into draining mode; it simply has no frame.
    if (!payload || payloadlen <= 0) return decode_error(kNotEnoughBits);

    if (av_new_packet(d->packet, payloadlen) < 0) {
        printf("Fill failed: %x\n", unsigned(AVERROR(ENOMEM)));
        return 0;
    }
    // The copy gives the codec a padded buffer, which the caller's payload need not have.
    memcpy(d->packet->data, payload, size_t(payloadlen));
    int ret = avcodec_send_packet(d->context, d->packet);
    // The codec holds its own reference if it needs the data, and the packet must be empty again
    // before the next call fills it.
    av_packet_unref(d->packet);
    if (ret < 0) {
        // The decoder refuses a broken access unit at send time; it stays usable.
        return decode_error(-ret);
    }
    ret = avcodec_receive_frame(d->context, d->frame);
    // EAGAIN means the codec took the input but has no frame yet, which is reported like an access
    // unit that was too short.
    if (ret == AVERROR(EAGAIN)) return decode_error(kNotEnoughBits);
    if (ret < 0) return decode_error(-ret);

    int result = 0;
    const AVFrame* f = d->frame;
    // The output block has a fixed size, so a frame of another shape is dropped: 480 samples x 2
    // channels x 2 bytes make the 1920 bytes of AAC_ELD_FRAME_BYTES.
    if (f->nb_samples != kSamplesPerFrame || f->ch_layout.nb_channels != kChannels) {
        result = decode_error(int(unsigned(AVERROR_INVALIDDATA) & 0xffff));
    } else {
        auto* out = reinterpret_cast<int16_t*>(pcm);
        switch (f->format) {
            case AV_SAMPLE_FMT_FLTP: {
                const float* l = reinterpret_cast<const float*>(f->extended_data[0]);
                const float* r = reinterpret_cast<const float*>(f->extended_data[1]);
                // Each channel comes in its own plane; sample i goes to slots 2i (left) and 2i + 1
                // (right).
                for (int i = 0; i < kSamplesPerFrame; i++) {
                    out[2 * i] = to_s16(l[i]);
                    out[2 * i + 1] = to_s16(r[i]);
                }
                break;
            }
            case AV_SAMPLE_FMT_S16P: {
                const int16_t* l = reinterpret_cast<const int16_t*>(f->extended_data[0]);
                const int16_t* r = reinterpret_cast<const int16_t*>(f->extended_data[1]);
                for (int i = 0; i < kSamplesPerFrame; i++) {
                    out[2 * i] = l[i];
                    out[2 * i + 1] = r[i];
                }
                break;
            }
            default:
                // This case returns early, so it has to release the frame data itself.
                av_frame_unref(d->frame);
                return decode_error(int(unsigned(AVERROR_PATCHWELCOME) & 0xffff));
        }
        *pcmlen = AAC_ELD_FRAME_BYTES;
        // The access unit counts as consumed whole; there is no partial consumption to report.
        result = payloadlen;
    }
    av_frame_unref(d->frame);
    return result;
}
