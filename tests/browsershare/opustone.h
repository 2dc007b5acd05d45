/*
 * Computes one packet's worth of samples at a time, sends them to the encoder and collects the
 * packets that are ready, then flushes the rest at the end. The sample counter runs on across
 * packets, so the sine has no jump at their borders. If the encoder is missing or does not open,
 * the list is empty, which callers have to check.
 */
#pragma once
// A real Opus stream for the tests: a stereo sine encoded by libavcodec's libopus
// encoder in the page's 20 ms packets, one QByteArray per packet.
#include <QByteArray>
#include <QList>
#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

inline QList<QByteArray> opusTone(double hz, int packets, double amplitude = 0.5) {
    QList<QByteArray> out;
    const AVCodec* codec = avcodec_find_encoder_by_name("libopus");
    if (!codec) return out;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->sample_rate = 48000;
    av_channel_layout_default(&ctx->ch_layout, 2);
    ctx->sample_fmt = AV_SAMPLE_FMT_S16;
    ctx->bit_rate = 128000;
    ctx->frame_size = 960;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return out;
    }
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    int64_t t = 0;
    const auto drain = [&] {
        // The loop ends when the encoder wants more input or, after the flush, has nothing left.
        while (avcodec_receive_packet(ctx, packet) == 0) {
            out << QByteArray(reinterpret_cast<const char*>(packet->data), packet->size);
            av_packet_unref(packet);
        }
    };
    for (int p = 0; p < packets; ++p) {
        frame->nb_samples = ctx->frame_size;
        frame->format = ctx->sample_fmt;
        av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
        frame->sample_rate = 48000;
        av_frame_get_buffer(frame, 0);
        auto* s = reinterpret_cast<int16_t*>(frame->data[0]);
        for (int i = 0; i < frame->nb_samples; ++i, ++t) {
            const auto v = int16_t(amplitude * 32767 * std::sin(2 * M_PI * hz * double(t) / 48000));
            s[2 * i] = s[2 * i + 1] = v;
        }
        // t has already moved past this frame: in the second one it is 1920 and the pts 960.
        frame->pts = t - frame->nb_samples;
        avcodec_send_frame(ctx, frame);
        av_frame_unref(frame);
        drain();
    }
    // A null frame starts the flush, which releases samples the encoder still holds.
    avcodec_send_frame(ctx, nullptr);
    drain();
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return out;
}
