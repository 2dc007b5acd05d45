// The mirror audio plays through without a gap: the AAC-ELD fixture (about 4.4 s),
// sent as RTP at its real rate to a fresh AirPlay service, is recorded from the
// monitor of a fresh PulseAudio null sink (the session's stream is moved there before
// it plays), 20 times; the packets come one by one or in small groups, at the real rate
// on average. Four runs share the time at once, each with its own sink, service and
// output, to keep the test short.
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <arpa/inet.h>
#include <QAudioDevice>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMediaDevices>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "airplay/airplayidentity.h"
#include "airplay/audiocallbacks.h"
#include "airplay/raopservice.h"
#include "fixtures.h"
#include "rtspclient.h"

namespace {
using Clock = std::chrono::steady_clock;
constexpr int kRuns = 20;
constexpr int kAtOnce = 4;
constexpr int kRate = 44100;
constexpr double kFrameSeconds = 480.0 / kRate;
constexpr double kSenderLateMs = 40;
constexpr int kMaxRetries = 5;

QString pactl(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The indices of the streams playing on the sound server.
QStringList sinkInputs() {
    QStringList out;
    for (const QString& line :
         pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")})
             .split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        out << line.section(QLatin1Char('\t'), 0, 0);
    return out;
}

// Waits with the event loop running (the sound server's notices arrive through it).
template <typename F>
bool waitUntil(F done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

std::string streamsBody96() {
    plist_t root = plist_new_dict(), streams = plist_new_array(), s = plist_new_dict();
    plist_dict_set_item(s, "type", plist_new_uint(96));
    plist_dict_set_item(s, "controlPort", plist_new_uint(6001));
    plist_array_append_item(streams, s);
    plist_dict_set_item(root, "streams", streams);
    char* bin = nullptr;
    uint32_t len = 0;
    plist_to_bin(root, &bin, &len);
    std::string out(bin, len);
    free(bin);
    plist_free(root);
    return out;
}

uint16_t dataPortOf(const std::string& body) {
    plist_t root = nullptr;
    plist_from_bin(body.data(), uint32_t(body.size()), &root);
    uint64_t port = 0;
    if (root)
        plist_get_uint_val(
            plist_dict_get_item(plist_array_get_item(plist_dict_get_item(root, "streams"), 0),
                                "dataPort"),
            &port);
    plist_free(root);
    return uint16_t(port);
}

// One run: its sink, the recorder of the sink's monitor, and a receiver session.
struct SinkRun {
    int number = 0;
    QString sink, module, recording;
    std::unique_ptr<QProcess> recorder;
    std::unique_ptr<AirPlay::AudioCallbacks> audio;
    std::unique_ptr<RaopService> service;
    std::unique_ptr<RtspClient> rtsp;
    uint16_t dataPort = 0;
};

// "#" for each 10 ms with tone, "." for silence.
std::string toneMap(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QByteArray bytes = f.readAll();
    const auto* pcm = reinterpret_cast<const int16_t*>(bytes.constData());
    const qsizetype frames = bytes.size() / 4, window = kRate / 100;
    std::string map;
    for (qsizetype w = 0; w + window <= frames; w += window) {
        int peak = 0;
        for (qsizetype i = w * 2; i < (w + window) * 2; i++)
            peak = std::max(peak, std::abs(int(pcm[i])));
        map += peak > 2000 ? '#' : '.';
    }
    return map;
}
}  // namespace

TEST(AudioRuns, FixtureStreamedInRealTimePlaysWithoutGap) {
    if (QMediaDevices::defaultAudioOutput().isNull()) GTEST_SKIP() << "no sound server";
    auto frames = fixtures::eldFrames();
    ASSERT_GT(frames.size(), 100u);
    std::vector<std::vector<unsigned char>> units = frames;
    units.insert(units.end(), frames.begin(), frames.end());  // about 4.4 s
    const double sentSeconds = double(units.size()) * kFrameSeconds;
    QTemporaryDir dir;

    int retries = 0;
    for (int batch = 0; batch < kRuns / kAtOnce; batch++) {
        std::vector<SinkRun> runs(kAtOnce);
        for (int k = 0; k < kAtOnce; k++) {
            SinkRun& run = runs[size_t(k)];
            run.number = batch * kAtOnce + k + 1;
            run.sink = QStringLiteral("tavora_run_%1").arg(run.number);
            run.module = pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                QStringLiteral("sink_name=") + run.sink,
                                QStringLiteral("rate=44100"), QStringLiteral("channels=2")});
            ASSERT_FALSE(run.module.isEmpty());
            run.recording = dir.filePath(run.sink + QStringLiteral(".raw"));
            run.recorder = std::make_unique<QProcess>();
            run.recorder->setStandardOutputFile(run.recording);
            run.recorder->start(QStringLiteral("parec"),
                                {QStringLiteral("-d"), run.sink + QStringLiteral(".monitor"),
                                 QStringLiteral("--format=s16le"), QStringLiteral("--rate=44100"),
                                 QStringLiteral("--channels=2"), QStringLiteral("--raw"),
                                 QStringLiteral("--latency-msec=20")});
            ASSERT_TRUE(run.recorder->waitForStarted(5000));
            const QStringList before = sinkInputs();
            run.audio = std::make_unique<AirPlay::AudioCallbacks>();
            run.service = std::make_unique<RaopService>();
            ASSERT_TRUE(run.service->init(4, run.audio.get()));
            run.service->setLogLevel(3);
            ASSERT_TRUE(run.service->start(0, airplay::hardwareAddress()));
            run.rtsp = std::make_unique<RtspClient>(run.service->port());
            RtspReply r =
                run.rtsp->call(RtspClient::request("SETUP", "rtsp://x", 1, streamsBody96()));
            ASSERT_TRUE(r.ok);
            run.dataPort = dataPortOf(r.body);
            ASSERT_NE(run.dataPort, 0);
            ASSERT_TRUE(waitUntil([&] { return run.audio->sessionCount() == 1; }, 5000));
            // The session's output opens on the default sink, suspended; before any
            // audio it is moved to the fresh sink of this run.
            QString input;
            ASSERT_TRUE(waitUntil(
                [&] {
                    for (const QString& i : sinkInputs())
                        if (!before.contains(i)) input = i;
                    return !input.isEmpty();
                },
                5000));
            pactl({QStringLiteral("move-sink-input"), input, run.sink});
            // The recorder is running once the monitor's silence reaches the file.
            ASSERT_TRUE(waitUntil([&] { return QFile(run.recording).size() > 0; }, 5000));
        }

        // All sessions of the batch get their packets at the real rate; run k of a batch
        // gets them in groups of k + 1, the way a sender's network often delivers them
        // (each group leaves when its last packet is due).
        int udp = socket(AF_INET, SOCK_DGRAM, 0);
        std::vector<std::vector<unsigned char>> packets;
        for (size_t i = 0; i < units.size(); i++)
            packets.push_back(fixtures::rtp(uint16_t(100 + i), units[i], uint32_t(i * 480)));
        struct Send {
            double at;
            size_t run, packet;
        };
        std::vector<Send> sends;
        for (size_t k = 0; k < runs.size(); k++) {
            const size_t group = k + 1;
            for (size_t i = 0; i < packets.size(); i++) {
                size_t last = std::min(packets.size() - 1, (i / group) * group + group - 1);
                sends.push_back({double(last) * kFrameSeconds, k, i});
            }
        }
        std::stable_sort(sends.begin(), sends.end(),
                         [](const Send& a, const Send& b) { return a.at < b.at; });
        auto start = Clock::now();
        double lateMs = 0;  // how far the sender itself fell behind
        for (const Send& send : sends) {
            auto due = start + std::chrono::microseconds(int64_t(send.at * 1e6));
            std::this_thread::sleep_until(due);
            lateMs = std::max(
                lateMs, std::chrono::duration<double, std::milli>(Clock::now() - due).count());
            sockaddr_in dst{};
            dst.sin_family = AF_INET;
            dst.sin_port = htons(runs[send.run].dataPort);
            inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
            sendto(udp, packets[send.packet].data(), packets[send.packet].size(), 0,
                   reinterpret_cast<sockaddr*>(&dst), sizeof(dst));
        }
        close(udp);

        for (SinkRun& run : runs) {
            // Played out: the tone has been heard and has ended in the recording.
            waitUntil(
                [&] {
                    std::string map = toneMap(run.recording);
                    size_t last = map.rfind('#');
                    return last != std::string::npos && map.size() - last > 30;
                },
                5000);
            run.recorder->terminate();
            run.recorder->waitForFinished(5000);
            ASSERT_TRUE(run.rtsp->call(RtspClient::request("TEARDOWN", "rtsp://x", 2)).ok);
            EXPECT_TRUE(waitUntil([&] { return run.audio->sessionCount() == 0; }, 5000));
            run.service.reset();
            pactl({QStringLiteral("unload-module"), run.module});
        }
        // A sender that stalled did not send at the real rate: such a batch (a busy
        // machine) proves nothing either way and is run again, a few times at most.
        if (lateMs > kSenderLateMs && retries < kMaxRetries) {
            fprintf(stderr, "batch %d: the sender fell %.0f ms behind; run again\n", batch + 1,
                    lateMs);
            retries++;
            batch--;
            continue;
        }
        for (SinkRun& run : runs) {
            std::string map = toneMap(run.recording);
            size_t first = map.find('#'), last = map.rfind('#');
            ASSERT_NE(first, std::string::npos) << "run " << run.number << ": no tone";
            std::string heard = map.substr(first, last - first + 1);
            EXPECT_EQ(heard.find('.'), std::string::npos)
                << "run " << run.number << " has a gap: " << heard;
            // Nearly all of it is heard: at most the start may be cut to bound latency.
            EXPECT_GT(double(heard.size()) / 100, sentSeconds - 0.5)
                << "run " << run.number << ": " << heard.size() * 10 << " ms of "
                << int(sentSeconds * 1000) << " ms";
        }
    }
}

int main(int argc, char** argv) {
    QTemporaryDir config;  // the key of the services goes here
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
