// The Qt adapter of the AirPlay library: mirroring events through the IMirrorEvents
// seam, audio sessions on threads of their own, the AudioOutput thresholds on the real
// sound server, and the stored key.
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <QAudioSink>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMutex>
#include <QSet>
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
    // Keyed by the connection's own address, never by what the sender claims.
    EXPECT_EQ(got[1].ip, QStringLiteral("127.0.0.9"));
    EXPECT_EQ(got[1].info.ip, QStringLiteral("127.0.0.9"));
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

TEST(RaopService, ClaimedMachineAddressesNameNoWindows) {
    RecordingEvents events;
    RecordingAudio audio;
    RaopService::setMirrorEvents(&events);
    RaopService service;
    ASSERT_TRUE(service.init(48, &audio));
    service.setLogLevel(3);
    ASSERT_TRUE(service.start(0, airplay::hardwareAddress()));
    RtspClient c(service.port(), "127.0.0.11");
    for (int i = 0; i < 200; i++) {
        plist_t s = stream(110);
        setData(s, "machine_name", "PC");
        setData(s, "machine_mac_address", "AA:BB:CC:DD:EE:FF");
        setData(s, "machine_ip", "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250));
        ASSERT_TRUE(c.call(RtspClient::request("SETUP", "rtsp://x", i + 1, streamsBody(s))).ok);
    }
    QSet<QString> keys;
    int infos = 0;
    for (const RecordedEvent& e : events.take()) {
        keys.insert(e.ip);
        infos += e.what == QStringLiteral("setConnectionInfo");
    }
    EXPECT_EQ(infos, 400);  // the kind and the details of each SETUP
    EXPECT_EQ(keys, QSet<QString>{QStringLiteral("127.0.0.11")});
    RaopService::setMirrorEvents(nullptr);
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
    for (int i = 1; i <= 8; i++)
        out.writePcm(block);
    EXPECT_EQ(out.buffered(), 8 * 1920);
    EXPECT_EQ(out.sinkState(), QAudio::SuspendedState);
    out.writePcm(block);  // 17280 bytes: plays, and the sound server takes them at once
    EXPECT_EQ(out.sinkState(), QAudio::ActiveState);
    EXPECT_LT(out.buffered(), 9 * 1920);
    // Much more than the sound server has room for, at once: what waits here is cut
    // back from the front, never beyond the bound, and whole frames stay.
    for (int i = 0; i < 60; i++) {
        out.writePcm(block);
        EXPECT_LE(out.buffered(), AirPlay::AudioOutput::kDropAbove);
        EXPECT_EQ(out.buffered() % 4, 0);
    }
    EXPECT_GT(out.droppedBytes(), 0);
    EXPECT_GT(out.buffered(), AirPlay::AudioOutput::kResumeAbove);
    EXPECT_EQ(out.sinkState(), QAudio::ActiveState);
    // Reads hand out whole samples only.
    char buf[16];
    EXPECT_EQ(out.read(buf, 5), 4);
    out.stop();
    EXPECT_EQ(out.sinkState(), QAudio::StoppedState);
    EXPECT_EQ(out.buffered(), 0);
    out.writePcm(block);
    EXPECT_EQ(out.buffered(), 0);  // ignored while stopped
    // A flush starts over, waiting for the threshold again.
    out.start();
    for (int i = 0; i < 9; i++)
        out.writePcm(block);
    EXPECT_EQ(out.sinkState(), QAudio::ActiveState);
    out.flush();
    EXPECT_EQ(out.buffered(), 0);
    EXPECT_EQ(out.sinkState(), QAudio::SuspendedState);
    out.stop();
}

// After running dry the output gathers the start threshold again before it plays:
// blocks played one by one as they come leave the sound server nothing in reserve, so
// each ran dry again and the sound stayed broken.
TEST(AudioOutput, RunningDryWaitsForTheThresholdAgain) {
    if (QMediaDevices::defaultAudioOutput().isNull()) GTEST_SKIP() << "no sound server";
    AirPlay::AudioOutput out;
    ASSERT_TRUE(out.setFormat(16, 2, 44100));
    out.start();
    auto spinUntil = [](auto done) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    };
    QByteArray block(1920, '\x01');
    for (int i = 0; i < 9; i++)
        out.writePcm(block);
    EXPECT_EQ(out.sinkState(), QAudio::ActiveState);
    // The sound server plays everything and runs dry (a sender that pauses).
    ASSERT_TRUE(spinUntil([&] { return out.underrunCount() == 1; }));
    EXPECT_EQ(out.sinkState(), QAudio::SuspendedState);
    EXPECT_EQ(out.buffered(), 0);
    // Single blocks wait here until the threshold is reached again, then play.
    for (int i = 0; i < 8; i++)
        out.writePcm(block);
    EXPECT_EQ(out.buffered(), 8 * 1920);
    EXPECT_EQ(out.sinkState(), QAudio::SuspendedState);
    out.writePcm(block);
    EXPECT_EQ(out.sinkState(), QAudio::ActiveState);
    EXPECT_TRUE(spinUntil([&] { return out.buffered() == 0; }));
    // ... and are played out: the sink runs dry a second time.
    EXPECT_TRUE(spinUntil([&] { return out.underrunCount() == 2; }));
    EXPECT_EQ(out.droppedBytes(), 0);
    EXPECT_EQ(out.restartCount(), 0);
    out.stop();
}

// Each flush (and each restart after running dry) opens a new stream; each gets the
// sound server's default buffer, not half of the one before.
TEST(AudioOutput, NewStreamsKeepTheBufferSize) {
    if (QMediaDevices::defaultAudioOutput().isNull()) GTEST_SKIP() << "no sound server";
    AirPlay::AudioOutput out;
    ASSERT_TRUE(out.setFormat(16, 2, 44100));
    out.start();
    QByteArray block(1920, '\x01');
    QList<qsizetype> sizes;
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 9; j++)
            out.writePcm(block);
        EXPECT_EQ(out.sinkState(), QAudio::ActiveState);
        sizes << out.sink()->bufferSize();
        out.flush();
    }
    out.stop();
    ASSERT_GT(sizes.first(), 9 * 1920);
    for (qsizetype size : sizes)
        EXPECT_EQ(size, sizes.first());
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

namespace {
QStringList logLines;
void captureLog(QtMsgType, const QMessageLogContext&, const QString& text) { logLines << text; }

QByteArray pemOf(EVP_PKEY* key, bool pkcs8) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (pkcs8)
        PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    else
        PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, qsizetype(len));
    BIO_free(bio);
    return pem;
}

// The library's view of a key: its length and its signature over a fixed challenge.
std::string signature(const QByteArray& pem) {
    rsakey_t* key = rsakey_init_pem(pem.constData());
    if (!key) return "no key";
    char out[512] = {0};
    const unsigned char ip[4] = {127, 0, 0, 1}, hw[6] = {1, 2, 3, 4, 5, 6};
    rsakey_sign(key, out, sizeof(out), "AAECAwQFBgcICQoLDA0ODw", ip, 4, hw, 6);
    std::string text = std::to_string(rsakey_get_length(key)) + ":" + out;
    rsakey_destroy(key);
    return text;
}

void writeKeyFile(const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(airplay::keyFilePath()).absolutePath());
    QFile f(airplay::keyFilePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}
}  // namespace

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
}

// What the operator may put into the key file, and what the start makes of it.
TEST(AirplayIdentity, ReplacedKeyFileIsCheckedAtStart) {
    EVP_PKEY* rsa2048 = EVP_RSA_gen(2048);
    EVP_PKEY* rsa1024 = EVP_RSA_gen(1024);
    EVP_PKEY* ec = EVP_EC_gen("P-256");
    ASSERT_TRUE(rsa2048 && rsa1024 && ec);
    const QByteArray pkcs1 = pemOf(rsa2048, false);
    QByteArray encrypted;
    {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey(bio, rsa2048, EVP_aes_128_cbc(), nullptr, 0, nullptr,
                                 const_cast<char*>("secret"));
        char* data = nullptr;
        long len = BIO_get_mem_data(bio, &data);
        encrypted = QByteArray(data, qsizetype(len));
        BIO_free(bio);
    }
    // A 2048-bit key whose modulus was changed: it parses, but does not match itself.
    QByteArray tampered = pkcs1;
    {
        QByteArray der = QByteArray::fromBase64(pkcs1.mid(
            pkcs1.indexOf('\n') + 1, pkcs1.lastIndexOf("-----END") - pkcs1.indexOf('\n') - 1));
        der[20] = char(der[20] ^ 0x01);
        tampered = "-----BEGIN RSA PRIVATE KEY-----\n" + der.toBase64() +
                   "\n-----END RSA PRIVATE KEY-----\n";
    }
    struct Case {
        const char* name;
        QByteArray file;  // empty: no file
        const char* logged;
        bool sameKey;  // the library signs with the operator's key
    } cases[] = {
        {"no file", {}, "AirPlay key generated in", false},
        {"PKCS#1 2048", pkcs1, "AirPlay key loaded from", true},
        {"PKCS#8 2048", pemOf(rsa2048, true), "AirPlay key loaded from", true},
        {"RSA 1024", pemOf(rsa1024, false), "is not a valid 2048-bit RSA private key", false},
        {"EC key", pemOf(ec, true), "is not a valid 2048-bit RSA private key", false},
        {"encrypted", encrypted, "is not a valid 2048-bit RSA private key", false},
        {"tampered", tampered, "is not a valid 2048-bit RSA private key", false},
        {"garbage", "garbage", "is not a valid 2048-bit RSA private key", false},
    };
    const QString path = airplay::keyFilePath();
    auto previous = qInstallMessageHandler(captureLog);
    for (const Case& c : cases) {
        QFile::remove(path);
        QFile::remove(path + QStringLiteral(".broken"));
        if (!c.file.isEmpty()) writeKeyFile(c.file);
        logLines.clear();
        QByteArray pem = airplay::loadOrCreateKey();
        EXPECT_TRUE(pem.startsWith("-----BEGIN RSA PRIVATE KEY-----")) << c.name;
        EXPECT_EQ(logLines.filter(QString::fromLatin1(c.logged)).size(), 1)
            << c.name << ": " << logLines.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(signature(pem) == signature(pkcs1), c.sameKey) << c.name;
        EXPECT_TRUE(signature(pem).rfind("256:", 0) == 0) << c.name;
        // A broken file is kept aside for the operator, the new key stored in its place.
        bool broken = std::string(c.logged).find("not a valid") != std::string::npos;
        EXPECT_EQ(QFile::exists(path + QStringLiteral(".broken")), broken) << c.name;
        if (broken) {
            QFile aside(path + QStringLiteral(".broken"));
            ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
            EXPECT_EQ(aside.readAll(), c.file) << c.name;
        }
        // The next start loads what this one left.
        logLines.clear();
        EXPECT_EQ(signature(airplay::loadOrCreateKey()), signature(pem)) << c.name;
        EXPECT_EQ(logLines.filter(QStringLiteral("AirPlay key loaded from")).size(), 1) << c.name;
    }
    qInstallMessageHandler(previous);
    EVP_PKEY_free(rsa2048);
    EVP_PKEY_free(rsa1024);
    EVP_PKEY_free(ec);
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
