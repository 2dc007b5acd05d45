// The Qt adapter of the AirPlay library: mirroring events through the IMirrorEvents
// seam, audio sessions on threads of their own, the AudioOutput thresholds on the real
// sound server, and the stored key.
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <arpa/inet.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMediaDevices>
#include <QMutex>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <thread>

#include "airplay/airplayidentity.h"
#include "airplay/audiooutput.h"
#include "airplay/lib/rsakey.h"
#include "airplay/mirrorevents.h"
#include "airplay/raopaudiohandler.h"
#include "airplay/raopservice.h"
#include "fixtures.h"
#include "rtspclient.h"

namespace {
struct RecordedEvent {
    QString what, ip;
    MirrorConnectionInfo info;
};

class RecordingEvents : public IMirrorEvents {
public:
    void setConnectionInfo(const QString& ip, const MirrorConnectionInfo& info) override {
        add({QStringLiteral("setConnectionInfo"), ip, info});
    }
    void showMirror(const QString& ip) override { add({QStringLiteral("showMirror"), ip, {}}); }
    void hideMirror(const QString& ip) override { add({QStringLiteral("hideMirror"), ip, {}}); }
    void mirrorKeepAlive(const QString& ip) override {
        add({QStringLiteral("mirrorKeepAlive"), ip, {}});
    }
    QList<RecordedEvent> take() {
        QMutexLocker l(&mutex);
        return std::exchange(events, {});
    }

private:
    void add(const RecordedEvent& e) {
        QMutexLocker l(&mutex);
        events.append(e);
    }
    QMutex mutex;
    QList<RecordedEvent> events;
};

class RecordingAudio : public RaopAudioHandler {
public:
    struct Call {
        QString what;
        QThread* thread;
        int size;
    };
    void* audioInit(int, int, int) override {
        add(QStringLiteral("init"), 0);
        return this;
    }
    void audioProcess(void* handle, const QByteArray& data) override {
        if (handle == this) add(QStringLiteral("process"), int(data.size()));
    }
    void audioDestroy(void* handle) override {
        if (handle == this) add(QStringLiteral("destroy"), 0);
    }
    void audioSetVolume(void*, float) override { add(QStringLiteral("volume"), 0); }
    QList<Call> calls() {
        QMutexLocker l(&mutex);
        return list;
    }
    bool waitFor(const QString& what, int count, int ms = 5000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            int n = 0;
            for (const Call& c : calls())
                n += c.what == what;
            if (n >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    void add(const QString& what, int size) {
        QMutexLocker l(&mutex);
        list.append({what, QThread::currentThread(), size});
    }
    QMutex mutex;
    QList<Call> list;
};

std::string streamsBody(plist_t stream) {
    plist_t root = plist_new_dict();
    plist_t streams = plist_new_array();
    plist_array_append_item(streams, stream);
    plist_dict_set_item(root, "streams", streams);
    char* bin = nullptr;
    uint32_t len = 0;
    plist_to_bin(root, &bin, &len);
    std::string out(bin, len);
    free(bin);
    plist_free(root);
    return out;
}

plist_t stream(uint64_t type) {
    plist_t s = plist_new_dict();
    plist_dict_set_item(s, "type", plist_new_uint(type));
    return s;
}

void setData(plist_t s, const char* key, const std::string& value) {
    plist_dict_set_item(s, key, plist_new_data(value.data(), value.size()));
}
}  // namespace

TEST(RaopService, MirroringEventsReachTheSeam) {
    RecordingEvents events;
    RecordingAudio audio;
    RaopService::setMirrorEvents(&events);
    RaopService service;
    ASSERT_TRUE(service.init(48, &audio));
    service.setLogLevel(3);
    ASSERT_TRUE(service.start(0, airplay::hardwareAddress()));
    ASSERT_TRUE(service.isRunning());
    RtspClient c(service.port(), "127.0.0.9");

    ASSERT_TRUE(c.call(RtspClient::request("OPTIONS", "*", 1)).ok);
    auto got = events.take();
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].what, QStringLiteral("mirrorKeepAlive"));
    EXPECT_EQ(got[0].ip, QStringLiteral("127.0.0.9"));

    plist_t s = stream(110);
    plist_dict_set_item(s, "windowStream", plist_new_bool(1));
    setData(s, "machine_name", "Desk PC");
    setData(s, "machine_mac_address", "AA:BB:CC:DD:EE:FF");
    setData(s, "machine_ip", "192.168.7.20");
    ASSERT_TRUE(c.call(RtspClient::request("SETUP", "rtsp://x", 2, streamsBody(s))).ok);
    got = events.take();
    ASSERT_EQ(got.size(), 3);
    EXPECT_EQ(got[0].what, QStringLiteral("setConnectionInfo"));
    EXPECT_EQ(got[0].ip, QStringLiteral("127.0.0.9"));
    EXPECT_EQ(got[0].info.name, QStringLiteral("unknwon"));
    EXPECT_EQ(got[0].info.mac, QStringLiteral("unknown"));
    EXPECT_EQ(got[0].info.ip, QStringLiteral("127.0.0.9"));
    EXPECT_EQ(got[0].info.senderKind, WindowsSender);
    EXPECT_EQ(got[1].what, QStringLiteral("setConnectionInfo"));
    EXPECT_EQ(got[1].ip, QStringLiteral("192.168.7.20"));
    EXPECT_EQ(got[1].info.name, QStringLiteral("Desk PC"));
    EXPECT_EQ(got[1].info.mac, QStringLiteral("AA:BB:CC:DD:EE:FF"));
    EXPECT_EQ(got[1].info.senderKind, WindowsSender);
    EXPECT_EQ(got[2].what, QStringLiteral("showMirror"));
    EXPECT_EQ(got[2].ip, QStringLiteral("127.0.0.9"));

    // A Mac sender without machine details: the kind only.
    s = stream(110);
    plist_dict_set_item(s, "MacOSXStream", plist_new_bool(1));
    ASSERT_TRUE(c.call(RtspClient::request("SETUP", "rtsp://x", 3, streamsBody(s))).ok);
    got = events.take();
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0].info.name, QStringLiteral("unknwon"));
    EXPECT_EQ(got[0].info.senderKind, MacSender);
    EXPECT_EQ(got[1].what, QStringLiteral("showMirror"));

    ASSERT_TRUE(
        c.call(RtspClient::request("TEARDOWN", "rtsp://x", 4, streamsBody(stream(110)))).ok);
    EXPECT_TRUE(c.closedWithin(3000));
    got = events.take();
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].what, QStringLiteral("hideMirror"));
    EXPECT_EQ(got[0].ip, QStringLiteral("127.0.0.9"));

    RtspClient other(service.port(), "127.0.0.10");
    ASSERT_TRUE(other.call(RtspClient::request("OPTIONS", "*", 1)).ok);
    service.reset("127.0.0.10");
    EXPECT_TRUE(other.closedWithin(3000));
    RaopService::setMirrorEvents(nullptr);
    service.stop();
    EXPECT_FALSE(service.isRunning());
}

TEST(RaopService, AudioSessionRunsOnItsOwnThread) {
    RecordingAudio audio;
    RaopService service;
    ASSERT_TRUE(service.init(48, &audio));
    ASSERT_TRUE(service.start(0, airplay::hardwareAddress()));
    RtspClient c(service.port());
    plist_t s = stream(96);
    RtspReply r = c.call(RtspClient::request("SETUP", "rtsp://x", 1, streamsBody(s)));
    ASSERT_TRUE(r.ok);
    plist_t root = nullptr;
    plist_from_bin(r.body.data(), uint32_t(r.body.size()), &root);
    uint64_t dataPort = 0;
    plist_get_uint_val(
        plist_dict_get_item(plist_array_get_item(plist_dict_get_item(root, "streams"), 0),
                            "dataPort"),
        &dataPort);
    plist_free(root);
    ASSERT_NE(dataPort, 0u);

    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(uint16_t(dataPort));
    inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
    auto frames = fixtures::eldFrames();
    for (uint16_t i = 0; i < 12; i++) {
        auto p = fixtures::rtp(i, frames[i]);
        sendto(udp, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&dst), sizeof(dst));
    }
    close(udp);
    ASSERT_TRUE(audio.waitFor(QStringLiteral("process"), 12));
    ASSERT_TRUE(c.call(RtspClient::request("SET_PARAMETER", "rtsp://x", 2, "volume: -6\r\n",
                                           "Content-Type: text/parameters\r\n"))
                    .ok);
    ASSERT_TRUE(audio.waitFor(QStringLiteral("volume"), 1));
    ASSERT_TRUE(c.call(RtspClient::request("TEARDOWN", "rtsp://x", 3)).ok);
    ASSERT_TRUE(audio.waitFor(QStringLiteral("destroy"), 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto calls = audio.calls();
    ASSERT_GE(calls.size(), 15);
    EXPECT_EQ(calls.first().what, QStringLiteral("init"));
    EXPECT_EQ(calls.last().what, QStringLiteral("destroy"));
    QThread* session = calls.first().thread;
    EXPECT_NE(session, QThread::currentThread());
    for (const auto& call : calls) {
        EXPECT_EQ(call.thread, session) << call.what.toStdString();
        if (call.what == QStringLiteral("process")) {
            EXPECT_EQ(call.size, 1920);
        }
    }
}

TEST(AudioOutput, ThresholdsOnTheSoundServer) {
    if (QMediaDevices::defaultAudioOutput().isNull()) GTEST_SKIP() << "no sound server";
    AirPlay::AudioOutput out;
    ASSERT_TRUE(out.setFormat(16, 2, 44100));
    EXPECT_FALSE(out.setFormat(16, 2, 44100));  // only once
    out.start();
    EXPECT_EQ(out.sinkState(), QAudio::SuspendedState);
    QByteArray block(1920, '\x01');
    // No event loop runs here, so the sink drains nothing.
    for (int i = 1; i <= 8; i++)
        out.writePcm(block);
    EXPECT_EQ(out.buffered(), 8 * 1920);
    EXPECT_EQ(out.sinkState(), QAudio::SuspendedState);
    out.writePcm(block);  // 17280 bytes: plays
    EXPECT_EQ(out.sinkState(), QAudio::ActiveState);
    for (int i = 10; i <= 17; i++)
        out.writePcm(block);
    EXPECT_EQ(out.buffered(), 17 * 1920);
    out.writePcm(block);  // 34560 bytes: dropped, waiting again
    EXPECT_EQ(out.buffered(), 0);
    EXPECT_EQ(out.sinkState(), QAudio::SuspendedState);
    // Reads hand out whole samples only.
    out.writePcm(QByteArray(5, '\x02'));
    char buf[16];
    EXPECT_EQ(out.read(buf, 16), 4);
    out.stop();
    EXPECT_EQ(out.sinkState(), QAudio::StoppedState);
    out.writePcm(block);
    EXPECT_EQ(out.buffered(), 0);  // ignored while stopped
}

TEST(AudioOutput, RunningDryWaitsForTheThresholdAndPlaysAgain) {
    if (QMediaDevices::defaultAudioOutput().isNull()) GTEST_SKIP() << "no sound server";
    AirPlay::AudioOutput out;
    ASSERT_TRUE(out.setFormat(16, 2, 44100));
    out.start();
    auto spin = [](int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    };
    // The sink pulls at its own pace; a loaded machine may take longer than 400 ms.
    auto spinUntilEmpty = [&out] {
        QElapsedTimer t;
        t.start();
        while (out.buffered() != 0 && t.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    };
    QByteArray block(1920, '\x01');
    for (int i = 0; i < 9; i++)
        out.writePcm(block);
    EXPECT_EQ(out.sinkState(), QAudio::ActiveState);
    spinUntilEmpty();  // the sink takes everything and runs dry
    spin(100);
    EXPECT_EQ(out.buffered(), 0);
    EXPECT_EQ(out.sinkState(), QAudio::SuspendedState);
    for (int i = 0; i < 8; i++)
        out.writePcm(block);
    spin(200);
    EXPECT_EQ(out.buffered(), 8 * 1920);  // waits for the threshold
    out.writePcm(block);
    // Pulled again; the sink may leave less than one of its periods behind when it
    // runs dry once more.
    spinUntilEmpty();
    EXPECT_LT(out.buffered(), 1920);
    out.stop();
}

TEST(AudioOutput, RefusedFormatIsSilent) {
    AirPlay::AudioOutput out;
    EXPECT_FALSE(out.setFormat(8, 2, 44100));
    EXPECT_FALSE(out.isInitialised());
    out.start();
    out.writePcm(QByteArray(20000, '\x01'));
    EXPECT_EQ(out.buffered(), 0);
    out.flush();
    out.stop();
}

TEST(AirplayIdentity, KeyIsStoredOwnerOnlyAndReused) {
    const QString path = airplay::keyFilePath();
    QFile::remove(path);
    QByteArray first = airplay::loadOrCreateKey();
    ASSERT_TRUE(first.startsWith("-----BEGIN RSA PRIVATE KEY-----"));
    EXPECT_EQ(QFile::permissions(path), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ReadUser | QFileDevice::WriteUser);
    EXPECT_EQ(airplay::loadOrCreateKey(), first);
    rsakey_t* key = rsakey_init_pem(first.constData());
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(rsakey_get_length(key), 256);
    rsakey_destroy(key);
    // An unusable stored key is replaced.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("garbage");
    f.close();
    QByteArray second = airplay::loadOrCreateKey();
    EXPECT_TRUE(second.startsWith("-----BEGIN RSA PRIVATE KEY-----"));
    EXPECT_NE(second, first);
}

TEST(AirplayIdentity, HardwareAddressSetting) {
    QSettings s(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("TavoraServer"),
                QStringLiteral("TavoraServer"));
    const QString key = QStringLiteral("airplay/hardware_address");
    struct Case {
        const char* text;
        QByteArray expected;
    } cases[] = {
        {nullptr, airplay::defaultHardwareAddress()},
        {"48:5d:60:7c:ee:22", QByteArray::fromHex("485d607cee22")},
        {"485D607CEE22", QByteArray::fromHex("485d607cee22")},
        {"48-5d-60-7c-ee-22", QByteArray::fromHex("485d607cee22")},
        {"48:5d:60", airplay::defaultHardwareAddress()},
        {"zz:5d:60:7c:ee:22", airplay::defaultHardwareAddress()},
    };
    for (const Case& c : cases) {
        if (c.text)
            s.setValue(key, QString::fromLatin1(c.text));
        else
            s.remove(key);
        s.sync();
        EXPECT_EQ(airplay::hardwareAddress(), c.expected) << (c.text ? c.text : "(absent)");
    }
    s.remove(key);
    EXPECT_EQ(airplay::defaultHardwareAddress().size(), 6);
}

int main(int argc, char** argv) {
    // Settings and the key go to a directory of this run.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
