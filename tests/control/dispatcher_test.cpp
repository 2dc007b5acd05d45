// The dispatcher with the real settings store (in a temporary home) and the
// recording input backend behind tavoramanager.
#include <gtest/gtest.h>
#include <QDir>

#include "app/settings.h"
#include "app/tavoramanager.h"
#include "control/TavoraMessageHandler.h"
#include "platform/fakeinput.h"

namespace {
using platform::FakeInputBackend;
using platform::FakeSystemVolume;

QString S(const char* text) { return QString::fromUtf8(text); }

FakeInputBackend* fakeInput = nullptr;

TavoraMessageHandler& handler() {
    static TavoraMessageHandler* h = [] {
        auto input = std::make_unique<FakeInputBackend>();
        fakeInput = input.get();
        tavoramanager::useBackends(std::move(input), std::make_unique<FakeSystemVolume>(50));
        return new TavoraMessageHandler();
    }();
    return *h;
}

// One connection's view: what a peer sends and what comes back.
struct Peer {
    explicit Peer(const char* address) { context.peer = S(address); }
    QByteArray send(const QByteArray& chunk) {
        QByteArray replies;
        context.write = [&replies](const QByteArray& bytes) { replies += bytes; };
        handler().dispatch(context, chunk);
        return replies;
    }
    CommandContext context;
};

class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        handler();
        settings::setDevicePassword(QString());
        fakeInput->takeEvents();
    }
    void TearDown() override { settings::setDevicePassword(QString()); }
};

TEST_F(DispatcherTest, PasswordQueriesWithoutPassword) {
    Peer peer("127.0.0.2");
    EXPECT_EQ(peer.send("HeartBeat"), QByteArray());
    EXPECT_EQ(peer.send("IsHavePassWord"), QByteArray("false \r\n\r\n"));
    EXPECT_EQ(peer.send("GETPASSWORDCONFIG x"), QByteArray());
}

TEST_F(DispatcherTest, PasswordQueriesWithPassword) {
    settings::setDevicePassword(S("12-34"));
    Peer peer("127.0.0.3");
    EXPECT_EQ(peer.send("IsHavePassWord"), QByteArray("true \r\n\r\n"));
    EXPECT_EQ(peer.send("GETPASSWORDCONFIG x"), QByteArray("configed password\r\n\r\n"));
    EXPECT_EQ(peer.send("CHECKPASSWORD 12-34"), QByteArray("check falied\r\n\r\n"));
    EXPECT_EQ(peer.send("CHECKPASSWORD 1234"), QByteArray("check success\r\n\r\n"));
}

TEST_F(DispatcherTest, GateBeforeAndAfterCheckAndAfterPasswordChange) {
    settings::setDevicePassword(S("4711"));
    Peer peer("127.0.0.4");
    Peer other("127.0.0.5");
    EXPECT_EQ(peer.send("getServerPassword"), QByteArray());
    EXPECT_EQ(peer.send("KEYEVENT 66"), QByteArray());
    EXPECT_TRUE(fakeInput->takeEvents().isEmpty());
    // open commands pass the gate
    EXPECT_FALSE(peer.send("getServerName").isEmpty());
    EXPECT_EQ(peer.send("CHECKPASSWORD 4711"), QByteArray("check success\r\n\r\n"));
    EXPECT_EQ(peer.send("getServerPassword"), QByteArray("4711"));
    EXPECT_EQ(other.send("getServerPassword"), QByteArray());  // per peer
    peer.send("KEYEVENT 66");
    EXPECT_EQ(fakeInput->takeEvents().size(), 2);
    settings::setDevicePassword(S("0815"));
    EXPECT_EQ(peer.send("getServerPassword"), QByteArray());
    // and with no password everything runs again
    settings::setDevicePassword(QString());
    EXPECT_EQ(other.send("getServerPassword"), QByteArray());  // empty password, empty reply
    other.send("KEYEVENT 66");
    EXPECT_EQ(fakeInput->takeEvents().size(), 2);
}

TEST_F(DispatcherTest, UpperCaseKeywordsRunFirst) {
    settings::setDeviceName(S("Room 7"));
    settings::setDevicePassword(S("99"));
    Peer peer("127.0.0.6");
    EXPECT_EQ(peer.send("getServerName CHECKPASSWORD 99"),
              QByteArray("check success\r\n\r\nRoom 7"));
}

TEST_F(DispatcherTest, SetServerNameFoldsBlanksAndNotifies) {
    int notified = 0;
    QObject::connect(handler().manager(), &tavoramanager::notify_updateUI, handler().manager(),
                     [&notified] { ++notified; });
    Peer peer("127.0.0.7");
    peer.send("setServerName   My   Room ");
    EXPECT_EQ(settings::deviceName(), S("My Room"));
    EXPECT_EQ(peer.send("getServerName"), QByteArray("My Room"));
    peer.send("setServerName \xe4\xbc\x9a\xe8\xae\xae\xe5\xae\xa4");  // UTF-8 both ways
    EXPECT_EQ(peer.send("getServerName"), QByteArray("\xe4\xbc\x9a\xe8\xae\xae\xe5\xae\xa4"));
    peer.send("setMultiScreenMode 1");
    EXPECT_TRUE(settings::multiScreenEnabled());
    peer.send("setMultiScreenMode true");
    EXPECT_FALSE(settings::multiScreenEnabled());
    peer.send("setServerPassword 12");
    EXPECT_EQ(notified, 5);
    QObject::disconnect(handler().manager(), &tavoramanager::notify_updateUI, nullptr, nullptr);
}

TEST_F(DispatcherTest, SettingsCommands) {
    Peer peer("127.0.0.8");
    const QByteArray inHome = QDir::homePath().toUtf8() + "/some dir/";
    peer.send("setServerSaveDir " + inHome);
    EXPECT_EQ(peer.send("getServerSaveDir"), inHome);
    // A sender may not move saving out of the home or into hidden folders.
    for (const QByteArray& refused : {QByteArray("/tmp/some dir/"), QDir::homePath().toUtf8() + "/.config/autostart/"}) {
        peer.send("setServerSaveDir " + refused);
        EXPECT_EQ(peer.send("getServerSaveDir"), inHome) << refused.constData();
    }
    peer.send("setFullScreenMode 1");
    EXPECT_EQ(settings::fullScreenFlag(), S("1"));
    peer.send("setFullScreenMode yes");
    EXPECT_EQ(settings::fullScreenFlag(), S("0"));
}

TEST_F(DispatcherTest, AuthRegistersTheBaseUrl) {
    const struct {
        const char* peer;
        const char* chunk;
        const char* url;
    } cases[] = {
        {"127.0.0.9", "auth a 8080 b", "http://127.0.0.9:8080"},
        {"::ffff:127.0.0.10", "auth a 9000 b", "http://127.0.0.10:9000"},
        {"127.0.0.11", "auth 8080", ""},
        {"127.0.0.12", "auth a 8080", ""},
    };
    for (const auto& c : cases) {
        Peer peer(c.peer);
        peer.send("auth x 1 y");  // an older entry is replaced
        EXPECT_EQ(peer.send(c.chunk), QByteArray());
        EXPECT_EQ(handler().baseUrl(S(c.peer)), S(c.url)) << c.chunk;
    }
}

TEST_F(DispatcherTest, SayHelloEmitsHello) {
    QStringList hellos;
    QObject::connect(handler().manager(), &tavoramanager::Hello, handler().manager(),
                     [&hellos](const QString& v) { hellos.append(v); });
    Peer peer("127.0.0.13");
    peer.send("sayHello");
    peer.send("sayHello  phone 1 ");
    EXPECT_EQ(hellos, QStringList{S("phone 1")});
    QObject::disconnect(handler().manager(), &tavoramanager::Hello, nullptr, nullptr);
}

TEST_F(DispatcherTest, InputCommandsReachTheBackend) {
    Peer peer("127.0.0.14");
    const struct {
        const char* chunk;
        QStringList events;
    } cases[] = {
        {"MIRRORTOUCHEVENT 2 {2000,-50}", {S("abs 1920 0")}},
        {"MIRRORTOUCHEVENT 2", {}},                    // too few words
        {"MIRRORTOUCHEVENT 2 {5}", {}},                // group without ","
        {"MIRRORTOUCHEVENT 2 {5,6", {}},               // group without "}"
        {"MIRRORTOUCHEVENT x {5,6}", {}},              // action not a number
        {"MIRRORTOUCHEVENT 2 {nan,6}", {}},            // not finite
        {"MIRRORTOUCHEVENT 2 {a,b}", {S("abs 0 0")}},  // unreadable numbers read as 0
        {"GYROSCOPEEVENT 640 360 0", {S("abs 960 540"), S("left down")}},
        {"GYROSCOPEEVENT 640 360", {}},
        {"GYROSCOPEEVENT 640 inf 1", {}},
        {"SLIDEEVENT 1 0 {1,1}", {}},
        {"TOUCHLOGNPRESS {1,1}", {S("right down"), S("right up")}},
        {"TOUCHLOGNPRESS", {S("right down"), S("right up")}},
        {"KEYEVENT abc", {}},
        {"KEYEVENT 21", {S("key Left down"), S("key Left up")}},
        {"SWICHEVENT 1 SWICHEVENT", {}},
        {"CONTENT 0 x hi", {S("type h"), S("type i")}},
        {"CONTENT 1 x", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(peer.send(c.chunk), QByteArray()) << c.chunk;
        EXPECT_EQ(fakeInput->takeEvents(), c.events) << c.chunk;
    }
}

TEST_F(DispatcherTest, UnhandledAndUnknownKeywordsAreIgnored) {
    Peer peer("127.0.0.15");
    EXPECT_EQ(peer.send("getFeatures OpenLink http://x STOPIFLYTEKVOICE bogus IsHavePassWord"),
              QByteArray("false \r\n\r\n"));
    EXPECT_EQ(peer.send(QByteArray("\x00\x01\x02\xff garbage", 13)), QByteArray());
    EXPECT_TRUE(fakeInput->takeEvents().isEmpty());
}
}  // namespace
