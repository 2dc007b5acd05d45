// Mirror path benchmark: a 1920x1080 60 fps screen-content H.264 stream fed over
// loopback TCP through the real receiver path (mirror-data server, reassembly,
// bounded queue, decode thread, renderer painting into the window on X), against
// bare libavcodec decoding of the same packets in the same run.
//
//   mirror_bench [--seconds N] [--loops N] [--rounds N] [--fast]
//   (needs DISPLAY; run it in a network namespace: unshare -n, lo up)
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QMutex>
#include <QScreen>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "../../tests/mirror/h264stream.h"
#include "airplay/mirrorhandlers.h"
#include "control/mirrorservice.h"
#include "presentation/mirrorplayer/mirrorplayer.h"
#include "presentation/mirrorplayer/mirrorvideowidget.h"
#include "presentation/mirrorplayer/vthread.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/cpu.h>
}
#include <libyuv.h>

namespace {

using Clock = std::chrono::steady_clock;

// Adds user and system time of the whole process, all threads together, so the difference between
// two calls covers decoder, receiver and GUI threads alike. Work on a feeding thread is in it too
// and has to be taken off separately.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
// Counts the calling thread alone, from its start. The feeder calls it as its last step of work,
// so one reading is that thread's full cost and no earlier reading has to be subtracted.
double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}
// The second number in statm is the resident size in pages. With 4096-byte pages the factor is 4,
// so 25000 pages give 100000 KiB. If the file can't be opened or parsed, the result is 0.
long rssKiB() {
    FILE* f = fopen("/proc/self/statm", "r");
    long pages = 0, rss = 0;
    if (f) {
        if (fscanf(f, "%ld %ld", &pages, &rss) != 2) rss = 0;
        fclose(f);
    }
    return rss * (sysconf(_SC_PAGESIZE) / 1024);
}

// Bare decode: libavcodec with the decoder's own settings, nothing else. `paced` feeds
// the packets at the stream's 60 fps like a sender does: the decoder's threads then
// sleep and wake for every picture, which a decode as fast as possible never pays.
double bareDecodeCpu(const testh264::Stream& s, int* frames, bool withConversion = false,
                     bool paced = false) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    // These flags and the thread settings below shape the baseline that the receiver is divided
    // by. If the player's decoder is set up differently, the ratios compare two different
    // decoders.
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    ctx->flags2 |= AV_CODEC_FLAG2_FAST;
    ctx->thread_count = av_cpu_count();
    ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    // libavcodec reads a little past the end of extradata, so the buffer needs zeroed padding
    // behind the configuration. It has to come from the av_malloc family because the context owns
    // it from here on and avcodec_free_context releases it.
    ctx->extradata =
        static_cast<uint8_t*>(av_mallocz(size_t(s.config.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
    memcpy(ctx->extradata, s.config.constData(), size_t(s.config.size()));
    ctx->extradata_size = int(s.config.size());
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    *frames = 0;
    // One destination image is reused for all frames, so the measured conversion cost holds no
    // allocation per frame.
    QImage rgb(1920, 1080, QImage::Format_RGB32);
    // The colour conversion any software renderer adds (libyuv's SIMD path, the fastest
    // there is here), measured on the same frames.
    auto convert = [&] {
        // Frames in a format other than planar 4:2:0 are still decoded and counted, but not
        // converted.
        if (!withConversion || frame->format != AV_PIX_FMT_YUV420P) return;
        // The minimum with 1920 and 1080 keeps the writes inside the image when a decoded frame is
        // larger than that.
        libyuv::I420ToARGB(frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1],
                           frame->data[2], frame->linesize[2], rgb.bits(), int(rgb.bytesPerLine()),
                           std::min(frame->width, 1920), std::min(frame->height, 1080));
    };
    // The clock starts after the codec is open and the buffers exist, so the result holds
    // decoding, the packet copies and, if asked for, conversion, but no setup.
    const double c0 = cpuSeconds();
    const auto start = Clock::now();
    int n = 0;
    for (const QByteArray& u : s.units) {
        // Each deadline is counted from the common start, not from the previous packet, so a late
        // wake-up doesn't push back the ones after it. Packet 0 is due at once, packet 30 at 500
        // ms and packet 60 at 1 s.
        if (paced)
            std::this_thread::sleep_until(start + std::chrono::microseconds(n++ * 1000000LL / 60));
        // Allocates a payload with the padding the decoder requires, which the QByteArray doesn't
        // promise. That is why the unit is copied and not handed over directly.
        av_new_packet(pkt, int(u.size()));
        memcpy(pkt->data, u.constData(), size_t(u.size()));
        avcodec_send_packet(ctx, pkt);
        // The decoder holds its own reference to the data if it still needs it, so the packet can
        // be emptied and used again for the next unit.
        av_packet_unref(pkt);
        // A packet can yield no picture or several, because frame threading delays the output. The
        // loop takes what is ready and ends when the decoder wants more input.
        while (avcodec_receive_frame(ctx, frame) == 0) {
            ++*frames;
            convert();
        }
    }
    // A null packet switches the decoder to draining, which hands out the pictures its threads
    // still hold. Without this step the last few would be missing from the frame count and their
    // cost from the per-frame figure.
    avcodec_send_packet(ctx, nullptr);
    while (avcodec_receive_frame(ctx, frame) == 0) {
        ++*frames;
        convert();
    }
    // Total CPU seconds for the stream, read before the teardown. Callers turn it into
    // milliseconds per frame with the count left in *frames.
    const double cpu = cpuSeconds() - c0;
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return cpu;
}

// Routes the stream to one player and notes when each packet was complete and when
// the bounded queue took it.
struct PlayerTarget : IMirrorStreamTarget {
    // Not owned, and has to be set before the first packet comes in, because both callbacks use it
    // without a check.
    MirrorPlayer* player = nullptr;
    // Guards configAt and the two vectors, which the stream callbacks fill and runPath reads at
    // the end.
    QMutex m;
    Clock::time_point configAt{};
    // Both are indexed by packet order, starting at 0. runPath looks them up with a frame's
    // sequence number, so one entry must be added for each packet, in order.
    std::vector<Clock::time_point> arrived, queued;
    void mirrorOpen(const QString&, const char* c, int n) override {
        {
            QMutexLocker l(&m);
            // The zero time point means not yet set. A later configuration leaves the first time
            // in place, so times stay relative to the start of the stream.
            if (configAt == Clock::time_point{}) configAt = Clock::now();
        }
        player->MirrorOpen(c, n);
    }
    void mirrorPushPacket(const QString&, QByteArray p) override {
        {
            // The lock is dropped again before the push, which can wait while the queue is full,
            // so the mutex is not held during that wait. Until the push returns, arrived is one
            // entry longer than queued, which is why runPath checks the two sizes separately.
            QMutexLocker l(&m);
            arrived.push_back(Clock::now());
        }
        player->MirrorPushPacket(std::move(p));
        QMutexLocker l(&m);
        queued.push_back(Clock::now());
    }
};

// Where the time of one painted frame went.
struct FrameTrace {
    double atMs = 0;       // arrival, from the stream's first packet
    double blockedMs = 0;  // arrival -> the full queue took it
    double decodeMs = 0;   // queue -> decoded, paced and converted (decode thread)
    double paintMs = 0;    // converted -> painted (GUI thread, X)
    // The stages share their end points, so the sum equals painted minus arrived. For example 2 ms
    // blocked, 9 ms decode and 3 ms paint make a latency of 14 ms.
    double totalMs() const { return blockedMs + decodeMs + paintMs; }
};

// Figures of one run through the receiver. The first-paint times and firstSeq stay at -1 when that
// point was not reached, and latencyMs is sorted in ascending order by the time runPath returns.
struct RunResult {
    double seconds = 0, cpu = 0, feederCpu = 0, paintedFps = 0;
    qint64 presented = 0, dropped = 0, decoded = 0, superseded = 0;
    std::vector<double> latencyMs;   // every painted frame
    std::vector<FrameTrace> traces;  // painted frames after the first second
    double firstPaintMs = -1;        // first packet -> first painted frame
    // Where the first paint's time went, from the codec configuration: the picture's
    // packet complete, taken by the queue, decoded and converted, painted.
    double firstArrivedMs = -1, firstQueuedMs = -1, firstConvertedMs = -1;
    int64_t firstSeq = -1;
    long rssStart = 0, rssMax = 0, rssEnd = 0, rssAt10s = 0;
};

// Builds a complete receiver, feeds it from a second thread while this thread runs the event loop,
// waits for the pipeline to drain and then joins the timestamps by sequence number. The hooks have
// to be in place before the feeder starts, and its CPU time may be read only after it has been
// joined.
RunResult runPath(const testh264::Stream& s, int loops, bool fast) {
    RunResult r;
    PlayerTarget target;
    MirrorPlayer player;
    player.setWindowFlag(Qt::FramelessWindowHint);
    player.setGeometry(player.screen()->geometry());
    player.show();
    target.player = &player;
    mirrorhandlers handlers(&target);
    mirrorservice service(&handlers);
    // Port 0 lets the system pick a free port, so the real number is read back for the feeder.
    service.startServer(0);
    const quint16 port = quint16(service.QTcpServer::serverPort());

    // The paint hook fills both vectors together, so index i means the same paint in each. They
    // need no mutex because painting and the evaluation below both happen on the GUI thread.
    std::vector<Clock::time_point> painted;
    std::vector<int64_t> paintedSeq;
    player.videoOutput()->setPaintedHook([&](int64_t seq) {
        paintedSeq.push_back(seq);
        painted.push_back(Clock::now());
    });
    // Runs on the decode thread after the player converted and handed the frame on.
    QMutex convertedMutex;
    // Holds sequence number and time in order of conversion. It is written on the decode thread,
    // hence the mutex above.
    std::vector<std::pair<int64_t, Clock::time_point>> converted;
    // A QThread object belongs to the thread that created it, not to the one it runs. A queued
    // call would therefore be timed when the GUI loop got round to it, while the direct connection
    // takes the time at the moment of the signal.
    const QMetaObject::Connection convertedHook = QObject::connect(
        player.decodeThread(), &VThread::RenderFrame, player.decodeThread(),
        [&](const mirror::VideoFrame& f) {
            QMutexLocker l(&convertedMutex);
            converted.emplace_back(f.sequence(), Clock::now());
        },
        Qt::DirectConnection);
    // About 400 ms of event handling, so the window can be mapped and drawn before memory and CPU
    // are first read.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }

    const int total = int(s.units.size()) * loops;
    std::atomic<bool> done{false};
    // A plain double is enough: the feeder writes it before it ends and this thread reads it after
    // wait().
    double feederCpu = 0;
    QThread* feeder = QThread::create([&] {
        QTcpSocket sock;
        sock.connectToHost(QHostAddress::LocalHost, port);
        sock.waitForConnected(3000);
        sock.write(testh264::packet(256, s.config));
        const auto start = Clock::now();
        // The index runs over all loops and the modulo below wraps it. With 1200 units and two
        // loops, i = 1200 sends unit 0 again while its deadline moves on to 20 s.
        for (int i = 0; i < total; ++i) {
            // In fast mode there is no schedule, so the pace is set by how quickly the receiving
            // side takes the data.
            if (!fast)
                std::this_thread::sleep_until(start +
                                              std::chrono::microseconds(i * 1000000LL / 60));
            sock.write(testh264::packet(257, s.units[size_t(i) % s.units.size()]));
            // This thread runs no event loop, so the waiting call is what moves the data out.
            // Emptying the buffer before the next unit makes a slow receiver hold up the feeder
            // instead of letting data pile up in the socket object.
            while (sock.bytesToWrite() > 0)
                sock.waitForBytesWritten(1000);
        }
        feederCpu = threadCpuSeconds();
        // Keeps the connection open for up to 300 ms more before the socket's destructor closes
        // it. The CPU reading above is already taken.
        sock.waitForDisconnected(300);
        done = true;
    });

    // The baseline is read with the window shown and the server running, so later growth comes
    // from the stream.
    r.rssStart = rssKiB();
    r.rssMax = r.rssStart;
    const double c0 = cpuSeconds();
    QElapsedTimer t;
    t.start();
    feeder->start();
    {
        // A real event loop: the GUI thread must idle like the receiver's does.
        QEventLoop loop;
        QTimer sample;
        // One timer does both jobs: it samples memory every 250 ms and ends the loop once the
        // feeder is done, at most about one period late.
        QObject::connect(&sample, &QTimer::timeout, &loop, [&] {
            r.rssMax = std::max(r.rssMax, rssKiB());
            // Stays 0 if feeding ends before ten seconds have passed.
            if (r.rssAt10s == 0 && t.elapsed() >= 10000) r.rssAt10s = rssKiB();
            if (done) loop.quit();
        });
        sample.start(250);
        loop.exec();
    }
    // Let the queue, the socket buffers and the decoder drain: until nothing has
    // been decoded for half a second.
    for (qint64 last = -1; last != player.decodeThread()->decodedFrames();) {
        last = player.decodeThread()->decodedFrames();
        QTest::qWait(500);
    }
    // The last 500 ms wait found nothing new, so it is not part of the run.
    r.seconds = double(t.elapsed() - 500) / 1000.0;
    feeder->wait();
    delete feeder;
    r.feederCpu = feederCpu;
    // The process total includes the feeder, which stands in for the sender, so its share is taken
    // off to leave the receiver.
    r.cpu = cpuSeconds() - c0 - feederCpu;
    r.rssEnd = rssKiB();
    const auto st = player.videoOutput()->stats();
    r.presented = st.presented;
    r.dropped = st.dropped;
    r.decoded = player.decodeThread()->decodedFrames();
    r.superseded = player.decodeThread()->supersededFrames();
    {
        // The decode and network threads still exist here, so both locks are held while their
        // vectors are read. Each hook takes just one of the two, so holding both can't deadlock.
        QMutexLocker l(&target.m);
        QMutexLocker l2(&convertedMutex);
        auto ms = [](Clock::time_point a, Clock::time_point b) {
            return std::chrono::duration<double, std::milli>(b - a).count();
        };
        // Turns the list of conversions into a table indexed by packet. An entry left at the zero
        // time point means that no conversion was seen for that packet.
        std::vector<Clock::time_point> convertedAt(target.arrived.size());
        for (const auto& [seq, at] : converted)
            if (seq >= 0 && size_t(seq) < convertedAt.size()) convertedAt[size_t(seq)] = at;
        const Clock::time_point start = target.configAt;
        if (!painted.empty() && start != Clock::time_point{}) {
            r.firstPaintMs = ms(start, painted.front());
            // The first picture painted need not be packet 0, since an earlier one may have been
            // replaced before its paint. The three times below belong to this picture.
            const int64_t k = paintedSeq.front();
            if (k >= 0 && size_t(k) < target.arrived.size()) {
                r.firstSeq = k;
                r.firstArrivedMs = ms(start, target.arrived[size_t(k)]);
                if (size_t(k) < target.queued.size())
                    r.firstQueuedMs = ms(start, target.queued[size_t(k)]);
                if (convertedAt[size_t(k)] != Clock::time_point{})
                    r.firstConvertedMs = ms(start, convertedAt[size_t(k)]);
            }
        }
        for (size_t i = 0; i < paintedSeq.size(); ++i) {
            const int64_t seq = paintedSeq[i];
            if (seq < 0 || size_t(seq) >= target.arrived.size()) continue;
            const size_t k = size_t(seq);
            // Added before the filter below, so this list includes the first second and frames
            // without a full set of stage times.
            r.latencyMs.push_back(ms(target.arrived[k], painted[i]));
            FrameTrace t;
            t.atMs = ms(start, target.arrived[k]);
            // The trace needs all four time points and an arrival at 1000 ms or later. A frame
            // that arrived at 999 ms counts in latencyMs but not in the traces.
            if (t.atMs < 1000 || k >= target.queued.size() || convertedAt[k] == Clock::time_point{})
                continue;
            t.blockedMs = ms(target.arrived[k], target.queued[k]);
            t.decodeMs = ms(target.queued[k], convertedAt[k]);
            t.paintMs = ms(convertedAt[k], painted[i]);
            r.traces.push_back(t);
        }
    }
    // The hooks write into this function's locals, which go before the player does.
    QObject::disconnect(convertedHook);
    player.videoOutput()->setPaintedHook({});
    std::sort(r.latencyMs.begin(), r.latencyMs.end());
    // N paints span N - 1 intervals: 61 paints across exactly one second are 60 fps. A single
    // paint has no interval, so the rate stays 0.
    if (painted.size() > 1)
        r.paintedFps = double(painted.size() - 1) /
                       std::chrono::duration<double>(painted.back() - painted.front()).count();
    return r;
}

// Takes the nearest entry without interpolating, and v must already be sorted in ascending order.
// With 200 values and p = 0.99 the index is 197.01 + 0.5, cut to 197. An empty list gives 0.
double pct(const std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 20, loops = 1, rounds = 3;
    bool fastOnly = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a = argv[i];
        // The check on i + 1 means an option given last without its value is ignored, as are
        // unknown arguments.
        if (a == "--seconds" && i + 1 < argc)
            seconds = atoi(argv[++i]);
        else if (a == "--loops" && i + 1 < argc)
            loops = atoi(argv[++i]);
        else if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, atoi(argv[++i]));
        else if (a == "--fast")
            fastOnly = true;
    }
    QApplication app(argc, argv);

    // The encoded stream stays in the temp directory and is used again by later runs. Its name
    // holds just the length, so after a change to the encoder settings below the old file must be
    // deleted or it will still be used.
    const QString path =
        QDir::temp().filePath(QStringLiteral("tavora-mirror-bench-%1s.h264").arg(seconds));
    if (!QFileInfo::exists(path)) {
        fprintf(stderr, "encoding %d s of 1920x1080 60 fps screen content...\n", seconds);
        QString err;
        // Screen-like content: a still desktop-ish pattern with moving text and a scroller.
        const QString src = QStringLiteral("testsrc2=size=1920x1080:rate=60");
        // With -g 120 a key frame comes at least every two seconds at 60 fps, and zerolatency
        // turns off B-frames, so pictures leave the decoder in the order they were sent. The
        // sequence matching in runPath fits such a stream.
        if (!testh264::encode(
                path, src, seconds * 60,
                {QStringLiteral("-preset"), QStringLiteral("veryfast"), QStringLiteral("-tune"),
                 QStringLiteral("zerolatency"), QStringLiteral("-g"), QStringLiteral("120"),
                 QStringLiteral("-b:v"), QStringLiteral("8M")},
                &err)) {
            fprintf(stderr, "ffmpeg failed: %s\n", qPrintable(err));
            return 1;
        }
    }
    testh264::Stream s;
    if (!testh264::load(path, true, &s)) return 1;
    const int frames = int(s.units.size());
    qint64 bytes = 0;
    for (const auto& u : s.units)
        bytes += u.size();
    // The rate is total bits over playing time: 20,000,000 bytes in 1200 units are 160 Mbit in 20
    // s, or 8.0 Mbit/s.
    printf("stream: %d access units, 1920x1080 60 fps, %.1f Mbit/s, %d cores\n", frames,
           double(bytes) * 8 / (double(frames) / 60.0) / 1e6, av_cpu_count());

    QStringList ratioLines;
    if (!fastOnly) {
        // The CPU figures of one run wander by a quarter on a shared machine, so the
        // limit and the receiver are measured in alternating rounds and compared by
        // their medians.
        struct Round {
            double barePer = 0, convPer = 0, pacedDecodePer = 0, pacedPer = 0, pathPer = 0;
            RunResult r;
        };
        std::vector<Round> all;
        const int fed = frames * loops;
        for (int k = 0; k < rounds; ++k) {
            Round x;
            int n = 0;
            x.barePer = bareDecodeCpu(s, &n) / n * 1000;
            x.convPer = bareDecodeCpu(s, &n, true) / n * 1000;
            x.pacedDecodePer = bareDecodeCpu(s, &n, false, true) / n * 1000;
            x.pacedPer = bareDecodeCpu(s, &n, true, true) / n * 1000;
            x.r = runPath(s, loops, false);
            // Divides by the frames fed, not by those decoded or painted, so 12 s of CPU for 1200
            // fed frames is 10 ms even if some were never shown.
            x.pathPer = x.r.cpu / fed * 1000;
            printf(
                "round %d: CPU ms per frame: bare decode %.2f, + conversion %.2f; fed at 60 fps: "
                "decode %.2f, + conversion %.2f; receiver %.2f; receiver / bare %.2f\n",
                k + 1, x.barePer, x.convPer, x.pacedDecodePer, x.pacedPer, x.pathPer,
                x.pathPer / x.barePer);
            fflush(stdout);
            all.push_back(std::move(x));
        }
        // Takes the field as a member pointer so one lambda serves all the figures. With an even
        // number of rounds it picks the upper of the two middle values, for example v[2] of four.
        auto median = [&](double Round::*m) {
            std::vector<double> v;
            for (const Round& x : all)
                v.push_back(x.*m);
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        // Each figure gets its own median, possibly from different rounds, so the ratios printed
        // below need not match the ratio of any one round.
        const double barePer = median(&Round::barePer);
        const double pathPer = median(&Round::pathPer);
        const double pacedPer = median(&Round::pacedPer);
        const double pacedDecodePer = median(&Round::pacedDecodePer);
        // Details from the round whose receiver CPU is the median one.
        std::vector<const Round*> byPath;
        // The pointers refer into all, which must not grow or move after this point.
        for (const Round& x : all)
            byPath.push_back(&x);
        std::sort(byPath.begin(), byPath.end(),
                  [](const Round* a, const Round* b) { return a->pathPer < b->pathPer; });
        // Uses the same size / 2 index as median(), so this round's receiver CPU is exactly the
        // pathPer printed beside its details.
        const RunResult& r = byPath[byPath.size() / 2]->r;
        printf("\nreal time (%d frames fed at 60 fps over loopback TCP), medians of %d rounds:\n",
               fed, rounds);
        printf("  %-40s %10s %10s\n", "", "receiver", "bare decode");
        printf("  %-40s %10.2f %10.2f\n", "CPU ms per frame", pathPer, barePer);
        printf("  %-40s %10.2f\n", "ratio receiver / bare decode", pathPer / barePer);
        printf("  %-40s %10.2f\n", "bare decode + RGB32 conversion CPU ms",
               median(&Round::convPer));
        printf("  %-40s %10.2f\n", "bare decode fed at 60 fps CPU ms", pacedDecodePer);
        printf("  %-40s %10.2f\n", "  that / bare decode", pacedDecodePer / barePer);
        printf("  %-40s %10.2f\n", "  receiver / that", pathPer / pacedDecodePer);
        printf("  %-40s %10.2f\n", "  the same + conversion CPU ms", pacedPer);
        printf("  %-40s %10.2f\n", "  that / bare decode", pacedPer / barePer);
        printf("  %-40s %10.2f\n", "  receiver / that", pathPer / pacedPer);
        printf("  %-40s %10lld of %d\n", "frames presented", (long long)r.presented, fed);
        printf("  %-40s %10lld\n", "frames dropped (replaced before paint)", (long long)r.dropped);
        printf("  %-40s %10lld\n", "frames decoded", (long long)r.decoded);
        printf("  %-40s %10lld\n", "frames overtaken before their 10 ms turn",
               (long long)r.superseded);
        // Covers all of this one round including its first second, unlike the pooled figures
        // further down.
        printf("  %-40s %10.1f / %.1f\n", "latency arrival->painted p50 / p99 ms",
               pct(r.latencyMs, 0.5), pct(r.latencyMs, 0.99));
        printf("  %-40s %10.1f / %.1f / %.1f\n", "latency p90 / p95 / max ms",
               pct(r.latencyMs, 0.9), pct(r.latencyMs, 0.95),
               r.latencyMs.empty() ? 0.0 : r.latencyMs.back());
        printf("  %-40s %10.1f\n", "frame interval + bare decode ms (goal)", 1000.0 / 60 + barePer);
        printf("  %-40s %ld / %ld / %ld\n", "RSS KiB start / max / end", r.rssStart, r.rssMax,
               r.rssEnd);
        printf("  %-40s %ld\n", "RSS KiB 10 s into the run", r.rssAt10s);
        printf("  %-40s %10.2f\n", "feeder thread CPU s (excluded)", r.feederCpu);

        // Where the slow 1 % after the first second come from, over every round.
        std::vector<FrameTrace> t;
        for (const Round& x : all)
            t.insert(t.end(), x.r.traces.begin(), x.r.traces.end());
        // The order by total latency puts the slowest frames at the end, which the 1 % range and
        // the percentiles below depend on.
        std::sort(t.begin(), t.end(), [](const FrameTrace& a, const FrameTrace& b) {
            return a.totalMs() < b.totalMs();
        });
        std::vector<double> after;
        for (const FrameTrace& x : t)
            after.push_back(x.totalMs());
        // Mean of one stage over the sorted traces from `from` up to but not including `to`. An
        // empty range gives 0 instead of a division by zero.
        auto stage = [&](size_t from, size_t to, double FrameTrace::*m) {
            double sum = 0;
            for (size_t i = from; i < to; ++i)
                sum += t[i].*m;
            return to > from ? sum / double(to - from) : 0.0;
        };
        // Index of the first frame in the slowest hundredth, with at least one frame if there are
        // any. With 3600 traces it is 3564, with 50 it is 49, and with none it is 0, so the ranges
        // below are empty.
        const size_t slow = t.size() - std::min(t.size(), std::max<size_t>(1, t.size() / 100));
        printf("\nafter the first second (%zu painted frames, every round):\n", t.size());
        printf("  %-40s %10.1f / %.1f / %.1f\n", "latency p50 / p99 / max ms", pct(after, 0.5),
               pct(after, 0.99), after.empty() ? 0.0 : after.back());
        printf("  %-40s %8s %8s %8s\n", "mean ms of", "blocked", "decode", "paint");
        printf("  %-40s %8.1f %8.1f %8.1f\n", "  all frames",
               stage(0, t.size(), &FrameTrace::blockedMs),
               stage(0, t.size(), &FrameTrace::decodeMs), stage(0, t.size(), &FrameTrace::paintMs));
        printf("  %-40s %8.1f %8.1f %8.1f\n", "  slowest 1 %",
               stage(slow, t.size(), &FrameTrace::blockedMs),
               stage(slow, t.size(), &FrameTrace::decodeMs),
               stage(slow, t.size(), &FrameTrace::paintMs));
        // Goes from the slowest frame downwards and stops at the start of the slow range or after
        // seven lines, whichever comes first. The decrement sits in the condition because i is
        // unsigned and could not go below 0.
        for (size_t i = t.size(); i-- > slow && i + 8 > t.size();)
            printf("    at %8.0f ms: blocked %5.1f decode %5.1f paint %5.1f = %5.1f\n", t[i].atMs,
                   t[i].blockedMs, t[i].decodeMs, t[i].paintMs, t[i].totalMs());

        // A round that painted nothing adds its -1 here, which sorts to the front.
        std::vector<double> firstPaints;
        for (const Round& x : all)
            firstPaints.push_back(x.r.firstPaintMs);
        std::sort(firstPaints.begin(), firstPaints.end());
        const double firstPaint = firstPaints[firstPaints.size() / 2];
        printf(
            "\nfirst packet of the stream to its first painted frame: %.0f ms median, %.0f ms "
            "worst (goal <= 150)\n",
            firstPaint, firstPaints.back());
        // These times come from the round with the median CPU figure, so the painted time may
        // differ from the median first paint printed just above.
        printf(
            "  picture %lld: packet complete %.1f ms, queued %.1f ms, decoded and converted "
            "%.1f ms, painted %.1f ms\n",
            (long long)r.firstSeq, r.firstArrivedMs, r.firstQueuedMs, r.firstConvertedMs,
            r.firstPaintMs);
        // The ratio lines are kept back and printed after the unpaced run, so the results with
        // goals stand together at the end of the output.
        ratioLines.push_back(QString::asprintf(
            "ratio receiver CPU per frame / bare decode: %.2f (goal <= 1.30; bare decode fed at "
            "60 fps + RGB conversion alone: %.2f; receiver / that: %.2f; medians of %d rounds)",
            pathPer / barePer, pacedPer / barePer, pathPer / pacedPer, rounds));
        ratioLines.push_back(QString::asprintf(
            "ratio receiver CPU per frame / bare decode fed at the stream's 60 fps: %.2f (the "
            "same decode fed as a sender feeds it; for comparison)",
            pathPer / pacedDecodePer));
        ratioLines.push_back(QString::asprintf(
            "ratio p99 packet-to-paint after 1 s / (frame interval + bare decode): %.2f "
            "(%.1f ms / %.1f ms, goal <= 1.00)",
            pct(after, 0.99) / (1000.0 / 60 + barePer), pct(after, 0.99), 1000.0 / 60 + barePer));
        ratioLines.push_back(QString::asprintf(
            "ratio first packet to first paint / 150 ms: %.2f (%.0f ms median, goal <= 1.00)",
            firstPaint / 150.0, firstPaint));
    }
    // Runs with --fast too, and with one pass whatever --loops says. The ratio lines stay empty in
    // that mode because the paced rounds are skipped.
    const RunResult f = runPath(s, 1, true);
    printf("\nas fast as the socket accepts (%d frames):\n", frames);
    printf("  %-40s %10.1f\n", "painted frames per second", f.paintedFps);
    printf("  %-40s %10lld of %d\n", "frames presented", (long long)f.presented, frames);
    printf("  %-40s %10lld\n", "frames dropped", (long long)f.dropped);
    printf("  %-40s %10lld\n", "frames overtaken before their 10 ms turn", (long long)f.superseded);
    printf("  %-40s %ld / %ld / %ld\n", "RSS KiB start / max / end", f.rssStart, f.rssMax,
           f.rssEnd);
    printf("\n");
    for (const QString& line : ratioLines)
        printf("%s\n", qPrintable(line));
    return 0;
}
