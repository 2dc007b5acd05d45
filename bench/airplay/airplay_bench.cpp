// Mirror audio path against its limits, measured in one run:
//  1. per-packet cost from RTP datagram to PCM handed to the output (jitter buffer,
//     AAC-ELD decode, copy into the output's buffer), next to bare libavcodec decoding
//     of the same access units, the floor any receiver pays;
//  2. the same through the real service: UDP loopback, receive thread, blocking hop to
//     the session thread;
//  3. audio latency from a block's arrival to the sound server taking it, at start and
//     in steady state, against the 98 ms start threshold and the 186 ms cap, and the
//     blocks dropped in the steady state (none allowed).
// Measurement 3 needs a PulseAudio server (PULSE_SERVER) with a null sink, as the tests have.
#include <arpa/inet.h>
#include <plist/plist.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMediaDevices>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "airplay/audiooutput.h"
#include "airplay/lib/raop_buffer.h"
#include "airplay/raopaudiohandler.h"
#include "airplay/raopservice.h"
#include "fixtures.h"  // the shared AAC-ELD frames and RTP wrapping of the tests

namespace {
using Clock = std::chrono::steady_clock;

double nsSince(Clock::time_point start, size_t count) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(count);
}

// Bare libavcodec: send one access unit, receive one frame.
double bareDecodeNs(const std::vector<std::vector<unsigned char>>& frames, int rounds) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    static const uint8_t asc[4] = {0xF8, 0xE8, 0x50, 0x00};
    ctx->extradata = static_cast<uint8_t*>(av_mallocz(4 + AV_INPUT_BUFFER_PADDING_SIZE));
    memcpy(ctx->extradata, asc, 4);
    ctx->extradata_size = 4;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    size_t count = 0;
    auto start = Clock::now();
    for (int r = 0; r < rounds; r++) {
        for (const auto& f : frames) {
            av_new_packet(pkt, int(f.size()));
            memcpy(pkt->data, f.data(), f.size());
            avcodec_send_packet(ctx, pkt);
            av_packet_unref(pkt);
            if (avcodec_receive_frame(ctx, frame) == 0) av_frame_unref(frame);
            count++;
        }
    }
    double ns = nsSince(start, count);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return ns;
}

// Receiver path in one thread: datagram -> jitter buffer (decode) -> PCM copied into
// the output's buffer (QByteArray, as the session hop does).
double receiverPathNs(const std::vector<std::vector<unsigned char>>& frames, int rounds) {
    raop_buffer_t* buffer = raop_buffer_init(RAOP_DECODER_AAC_ELD);
    std::vector<std::vector<unsigned char>> packets;
    for (size_t i = 0; i < frames.size(); i++)
        packets.push_back(fixtures::rtp(uint16_t(i), frames[i]));
    QByteArray output;
    size_t count = 0;
    uint16_t seq = 0;
    auto start = Clock::now();
    for (int r = 0; r < rounds; r++) {
        for (auto& p : packets) {
            p[2] = uint8_t(seq >> 8);
            p[3] = uint8_t(seq);
            seq++;
            raop_buffer_queue(buffer, p.data(), int(p.size()), 1);
            int len = 0;
            while (const void* pcm = raop_buffer_dequeue(buffer, &len, 1)) {
                output.append(QByteArray(static_cast<const char*>(pcm), len));
                if (output.size() > 32768) output.clear();
            }
            count++;
        }
    }
    double ns = nsSince(start, count);
    raop_buffer_destroy(buffer);
    return ns;
}

class CountingAudio : public RaopAudioHandler {
public:
    std::atomic<int> blocks{0};
    void* audioInit(int, int, int) override { return this; }
    void audioProcess(void*, const QByteArray& data) override {
        if (data.size() == 1920) blocks++;
    }
    void audioDestroy(void*) override {}
};

// Through the service: UDP loopback, receive thread, blocking hop per block.
double servicePathNs(const std::vector<std::vector<unsigned char>>& frames, int rounds) {
    CountingAudio audio;
    RaopService service;
    if (!service.init(4, &audio) || !service.start(0, QByteArray(6, '\x02'))) return -1;
    int tcp = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(service.port());
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    ::connect(tcp, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    plist_t root = plist_new_dict(), streams = plist_new_array(), s = plist_new_dict();
    plist_dict_set_item(s, "type", plist_new_uint(96));
    plist_array_append_item(streams, s);
    plist_dict_set_item(root, "streams", streams);
    char* bin = nullptr;
    uint32_t binlen = 0;
    plist_to_bin(root, &bin, &binlen);
    plist_free(root);
    std::string req =
        "SETUP rtsp://x RTSP/1.0\r\nCSeq: 1\r\nContent-Length: " + std::to_string(binlen) +
        "\r\n\r\n" + std::string(bin, binlen);
    free(bin);
    send(tcp, req.data(), req.size(), 0);
    char reply[2048];
    ssize_t n = recv(tcp, reply, sizeof(reply), 0);
    std::string text(reply, size_t(n > 0 ? n : 0));
    plist_t r = nullptr;
    size_t body = text.find("\r\n\r\n");
    plist_from_bin(text.data() + body + 4, uint32_t(text.size() - body - 4), &r);
    uint64_t dataPort = 0;
    plist_get_uint_val(
        plist_dict_get_item(plist_array_get_item(plist_dict_get_item(r, "streams"), 0), "dataPort"),
        &dataPort);
    plist_free(r);

    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    addr.sin_port = htons(uint16_t(dataPort));
    std::vector<std::vector<unsigned char>> packets;
    for (size_t i = 0; i < frames.size(); i++)
        packets.push_back(fixtures::rtp(uint16_t(i), frames[i]));
    int total = 0;
    uint16_t seq = 0;
    auto start = Clock::now();
    for (int round = 0; round < rounds; round++) {
        for (auto& p : packets) {
            p[2] = uint8_t(seq >> 8);
            p[3] = uint8_t(seq);
            seq++;
            sendto(udp, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
            total++;
            // Stay within the 32-slot window: wait until the receiver caught up.
            while (total - audio.blocks.load() > 16)
                std::this_thread::yield();
        }
    }
    while (audio.blocks.load() < total)
        std::this_thread::yield();
    double ns = nsSince(start, size_t(total));
    close(udp);
    close(tcp);
    return ns;
}

// An output that notes when the sound server first took each block. Every block
// carries its number in all its samples, so dropped blocks do not shift the count.
class TimedOutput : public AirPlay::AudioOutput {
public:
    QElapsedTimer clock;
    std::vector<qint64> arrivedAt;  // ms when block i arrived
    std::vector<qint64> pulledAt;   // ms when the sound server first took block i (-1: never)

protected:
    qint64 readData(char* data, qint64 maxlen) override {
        qint64 n = AudioOutput::readData(data, maxlen);
        const auto* samples = reinterpret_cast<const int16_t*>(data);
        for (qint64 i = 0; i < n / 2; i += 64) {
            size_t block = size_t(samples[i]) - 1;
            if (block < pulledAt.size() && pulledAt[block] < 0) pulledAt[block] = clock.elapsed();
        }
        return n;
    }
};

struct LatencyResult {
    bool measured = false;
    double startMs = 0;
    int steadyBlocks = 0, steadyDropped = 0, startDropped = 0;
};

// Blocks before this one are the start phase (about 1.1 s); after it, steady state.
constexpr size_t kSteadyFrom = 100;

LatencyResult latency() {
    LatencyResult result;
    if (QMediaDevices::defaultAudioOutput().isNull()) {
        printf("latency: skipped (no sound server; set PULSE_SERVER)\n");
        return result;
    }
    TimedOutput out;
    out.setFormat(16, 2, 44100);
    out.start();
    const int blocks = 400;  // about 4.35 s
    const double period = 480.0 / 44.1;
    out.pulledAt.assign(size_t(blocks), -1);
    out.clock.start();
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
        while (int(out.arrivedAt.size()) < blocks &&
               out.clock.elapsed() >= qint64(out.arrivedAt.size() * period)) {
            out.arrivedAt.push_back(out.clock.elapsed());
            QByteArray block(1920, Qt::Uninitialized);
            auto* samples = reinterpret_cast<int16_t*>(block.data());
            for (int i = 0; i < 960; i++)
                samples[i] = int16_t(out.arrivedAt.size());
            out.writePcm(block);
        }
        if (int(out.arrivedAt.size()) >= blocks &&
            out.clock.elapsed() > qint64(blocks * period) + 500)
            QCoreApplication::quit();
    });
    timer.start(2);
    QCoreApplication::exec();
    std::vector<double> lat;
    std::vector<double> steady;
    for (size_t i = 0; i < out.arrivedAt.size(); i++) {
        bool inSteady = i >= kSteadyFrom;
        if (out.pulledAt[i] < 0) {
            (inSteady ? result.steadyDropped : result.startDropped)++;
            continue;
        }
        double ms = double(out.pulledAt[i] - out.arrivedAt[i]);
        lat.push_back(ms);
        if (inSteady) steady.push_back(ms);
    }
    result.steadyBlocks =
        int(out.arrivedAt.size() > kSteadyFrom ? out.arrivedAt.size() - kSteadyFrom : 0);
    if (lat.empty() || out.pulledAt[0] < 0) {
        printf("latency: the sound server did not take the first block\n");
        return result;
    }
    result.measured = true;
    result.startMs = double(out.pulledAt[0] - out.arrivedAt[0]);
    std::sort(steady.begin(), steady.end());
    auto pct = [&](double p) {
        return steady.empty() ? 0 : steady[size_t(p * double(steady.size() - 1))];
    };
    printf("\nlatency from arrival to the sound server taking it (%zu of %d blocks taken)\n",
           lat.size(), blocks);
    printf("  %-28s %9s %9s\n", "", "measured", "limit");
    printf("  %-28s %6.0f ms %6.0f ms\n", "start (first block)", result.startMs, 98.0);
    printf("  %-28s %6.0f ms %6.0f ms\n", "steady state median", pct(0.5), 186.0);
    printf("  %-28s %6.0f ms %6.0f ms\n", "steady state 95th pct", pct(0.95), 186.0);
    printf("  %-28s %6.0f ms %6.0f ms\n", "steady state max", steady.empty() ? 0 : steady.back(),
           186.0);
    printf("  %-28s %6d    %6d\n", "dropped, start phase", result.startDropped, 0);
    printf("  %-28s %6d    %6d\n", "dropped, steady state", result.steadyDropped, 0);
    return result;
}
}  // namespace

int main(int argc, char** argv) {
    // The service's key goes to a directory of this run, not the user's configuration.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    auto frames = fixtures::eldFrames();
    if (frames.empty()) {
        fprintf(stderr, "fixture not found in %s\n", TAVORA_FIXTURES_DIR);
        return 1;
    }
    // Decoder diagnostics go to stdout; keep the table readable.
    fflush(stdout);
    const int rounds = 20;
    bareDecodeNs(frames, 2);  // warm-up
    double bare = bareDecodeNs(frames, rounds);
    double path = receiverPathNs(frames, rounds);
    double service = servicePathNs(frames, rounds / 2);
    printf("\nper packet, %zu AAC-ELD frames x %d rounds (one frame = 10884 us of audio)\n",
           frames.size(), rounds);
    printf("  %-44s %9.1f us  (limit)\n", "bare libavcodec decode", bare / 1000);
    printf("  %-44s %9.1f us  %.2fx\n", "datagram -> jitter buffer -> PCM to output", path / 1000,
           path / bare);
    printf("  %-44s %9.1f us  %.2fx\n", "via UDP, receive thread, session hop", service / 1000,
           service / bare);
    LatencyResult audio = latency();
    // The goals, last: the start within the start threshold's 98 ms, nothing dropped
    // in the steady state.
    printf("\n");
    if (audio.measured) {
        printf("ratio start latency / limit        %.2f (%.0f ms / 98 ms)\n", audio.startMs / 98.0,
               audio.startMs);
        printf("ratio steady-state dropped blocks  %d of %d (limit 0)\n", audio.steadyDropped,
               audio.steadyBlocks);
    }
    printf("ratio receiver path / bare decode  %.2f\n", path / bare);
    return 0;
}
