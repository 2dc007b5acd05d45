// A share session over a real WebSocket on loopback, with a recording window side:
// the hello and its password gate, the check before a screen is picked, key frames
// first, a full decoder queue that drops and asks the page for a key frame, and the
// page told whether the picture reached the screen.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>
#include <functional>

#include "app/settings.h"
#include "browsershare/shareaudio.h"
#include "browsershare/sharesession.h"
#include "browsershare/sharetarget.h"
#include "browsershare/sharewire.h"
#include "control/passwordattempts.h"
#include "opustone.h"
#include "stats/statsregistry.h"

namespace {
struct RecordingTarget : IShareTarget {
    QStringList opened;
    QList<QByteArray> pushed;
    bool queueFull = false;
    int restarts = 0;
    int closed = 0;
    qint64 decoded = 0;
    qint64 shown = 0;
    void open(const QString& key, const QString&, const QString& name, int) override {
        opened << key + QLatin1Char('/') + name;
    }
    bool push(const QString&, const QByteArray& unit, uint64_t) override {
        if (queueFull) return false;
        pushed << unit;
        return true;
    }
    void keepAlive(const QString&) override {}
    int decoderRestarts(const QString&) override { return restarts; }
    qint64 picturesDecoded(const QString&) override { return decoded; }
    qint64 picturesShown(const QString&) override { return shown; }
    bool showing(const QString&) override { return true; }
    void close(const QString&) override { ++closed; }
};

// Both ends of the socket live in this thread, so nothing is sent or received unless the event
// loop runs here. The condition is tested once more at the end, which also counts a result that
// arrives in the last round.
bool waitFor(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// The payload is one letter repeated eight times, so a test can tell from the pushed bytes which
// chunk got through.
QByteArray chunk(bool key, char body) {
    share::Chunk c;
    c.key = key;
    c.captureUs = 1;
    c.payload = QByteArray(8, body);
    return share::encodeChunk(c);
}

class ShareSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QWebSocketServer::newConnection, &server, [this] {
            delete session;  // the one before, when a test connects again
            session = new ShareSession(server.nextPendingConnection(), QStringLiteral("127.0.0.1"),
                                       QStringLiteral("127.0.0.1 browser 1"), &target, &attempts);
            QObject::connect(session, &ShareSession::finished, session,
                             [this] { finished = true; });
        });
        QObject::connect(&page, &QWebSocket::textMessageReceived, &page,
                         [this](const QString& t) { replies << t; });
        page.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/share").arg(server.serverPort())));
        ASSERT_TRUE(
            waitFor([this] { return page.state() == QAbstractSocket::ConnectedState && session; }));
    }
    void TearDown() override { delete session; }
    void setPassword(const QString& p) {
        QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("TavoraServer"),
                  QStringLiteral("TavoraServer"))
            .setValue(QStringLiteral("password"), p);
    }
    bool replied(const QString& text) {
        return waitFor([&] { return replies.contains(text); });
    }

    QTemporaryDir home;
    QWebSocketServer server{QStringLiteral("test"), QWebSocketServer::NonSecureMode};
    QWebSocket page;
    RecordingTarget target;
    // The function returns a constant 0, so the real time does not enter the count through it.
    PasswordAttempts attempts{[] { return qint64(0); }};
    ShareSession* session = nullptr;
    QStringList replies;
    bool finished = false;
};
}  // namespace

TEST_F(ShareSessionTest, KeyFrameFirstThenEveryChunkAndAFullQueueAsksForAKeyFrame) {
    page.sendTextMessage(QStringLiteral(R"({"type":"hello","name":"Ann","codec":"h264"})"));
    ASSERT_TRUE(replied(share::welcomeText(settings::deviceName())));
    EXPECT_EQ(target.opened, QStringList{QStringLiteral("127.0.0.1 browser 1/Ann")});
    page.sendBinaryMessage(chunk(false, 'd'));  // a delta before any key frame
    ASSERT_TRUE(replied(share::keyFrameText()));
    EXPECT_TRUE(target.pushed.isEmpty());
    page.sendBinaryMessage(chunk(true, 'k'));
    page.sendBinaryMessage(chunk(false, 'e'));
    ASSERT_TRUE(waitFor([this] { return target.pushed.size() == 2; }));
    EXPECT_EQ(target.pushed[0], QByteArray(8, 'k'));
    // The decoder falls behind: the chunk is dropped, the page asked for a key frame
    // (after the interval between requests), and deltas wait for it.
    replies.clear();
    target.queueFull = true;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ShareSession::kKeyFrameRequestMs + 50)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    page.sendBinaryMessage(chunk(false, 'f'));
    ASSERT_TRUE(replied(share::keyFrameText()));
    target.queueFull = false;
    page.sendBinaryMessage(chunk(false, 'g'));
    page.sendBinaryMessage(chunk(true, 'K'));
    ASSERT_TRUE(waitFor([this] { return target.pushed.size() == 3; }));
    EXPECT_EQ(target.pushed[2], QByteArray(8, 'K'));
    page.close();
    ASSERT_TRUE(waitFor([this] { return finished; }));
    EXPECT_EQ(target.closed, 1);
}

TEST_F(ShareSessionTest, WrongPasswordIsRefusedAndCounted) {
    setPassword(QStringLiteral("12-34"));
    page.sendTextMessage(
        QStringLiteral(R"({"type":"hello","name":"Ann","password":"9999","codec":"vp9"})"));
    ASSERT_TRUE(replied(share::passwordText()));
    EXPECT_TRUE(target.opened.isEmpty());
    ASSERT_TRUE(waitFor([this] { return finished; }));
    // Four more failures of the same address start its lock-out.
    for (int i = 0; i < PasswordAttempts::kFailuresBeforeLockout - 2; ++i)
        EXPECT_EQ(attempts.recordFailure(QStringLiteral("127.0.0.1")), 0);
    // The session has recorded one failure and the loop kFailuresBeforeLockout - 2, so this call
    // reaches the limit: with a limit of 5, that is 1 + 3 + 1. Had the session not counted its
    // own, the result here would still be 0.
    EXPECT_GT(attempts.recordFailure(QStringLiteral("127.0.0.1")), 0);
    setPassword(QString());
}

TEST_F(ShareSessionTest, RightPasswordOpensTheShare) {
    setPassword(QStringLiteral("12-34"));
    page.sendTextMessage(
        QStringLiteral(R"({"type":"hello","name":"","password":"1234","codec":"h264"})"));
    ASSERT_TRUE(replied(share::welcomeText(settings::deviceName())));
    EXPECT_EQ(target.opened, QStringList{QStringLiteral("127.0.0.1 browser 1/127.0.0.1")});
    setPassword(QString());
}

TEST_F(ShareSessionTest, StopTellsThePageAndLeavesTheWindowAlone) {
    page.sendTextMessage(QStringLiteral(R"({"type":"hello","name":"Ann","codec":"h264"})"));
    ASSERT_TRUE(replied(share::welcomeText(settings::deviceName())));
    session->stopByReceiver();
    ASSERT_TRUE(replied(share::stoppedText()));
    ASSERT_TRUE(waitFor([this] { return page.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(target.closed, 0);
}

TEST_F(ShareSessionTest, TabAudioIsDecodedAndPlayedBesideTheVideo) {
    page.sendTextMessage(QStringLiteral(R"({"type":"hello","name":"Ann","codec":"h264"})"));
    ASSERT_TRUE(replied(share::welcomeText(settings::deviceName())));
    const QList<QByteArray> packets = opusTone(1000, 50);  // 1 s of the page's packets
    ASSERT_GE(packets.size(), 50);
    page.sendBinaryMessage(chunk(true, 'k'));
    // In steps smaller than the decode queue, as a page sends them in real time.
    qint64 sent = 0;
    for (const QByteArray& p : packets) {
        share::Chunk c;
        c.kind = share::Kind::Audio;
        c.codec = share::Codec::Opus;
        c.captureUs = 1;
        c.payload = p;
        page.sendBinaryMessage(share::encodeChunk(c));
        if (++sent % 10) continue;
        ASSERT_TRUE(
            waitFor([&] { return session->audio() && session->audio()->decoded() == sent; }));
    }
    ASSERT_TRUE(waitFor([&] { return session->audio()->decoded() == packets.size(); }));
    EXPECT_EQ(session->audio()->pcmBytes(), qint64(packets.size()) * 960 * 2 * 2);
    EXPECT_EQ(session->audio()->refused(), 0);
    EXPECT_EQ(session->audio()->dropped(), 0);
    // The sender window's figures learn the sound's buffer depth from the sound output.
    auto figures = stats::Registry::instance().forKey(session->key());
    EXPECT_TRUE(waitFor([&] { return figures->snapshot().audioBufferMs >= 0; }));
    // Audio never reaches the video decoder.
    EXPECT_EQ(target.pushed, QList<QByteArray>{QByteArray(8, 'k')});
    page.close();
    ASSERT_TRUE(waitFor([this] { return finished; }));
    EXPECT_EQ(session->audio(), nullptr);
}

TEST_F(ShareSessionTest, CheckAnswersWrongLockedWithItsSecondsAndRight) {
    setPassword(QStringLiteral("12-34"));
    const QString address = QStringLiteral("127.0.0.1");
    page.sendTextMessage(QStringLiteral(R"({"type":"check","password":"9999"})"));
    ASSERT_TRUE(replied(share::passwordText()));
    ASSERT_TRUE(waitFor([this] { return finished; }));
    EXPECT_TRUE(target.opened.isEmpty());
    // The check counted: three more failures and the next one starts the lock-out.
    for (int i = 0; i < PasswordAttempts::kFailuresBeforeLockout - 1; ++i)
        attempts.recordFailure(address);
    ASSERT_GT(attempts.lockedForMs(address), 0);
    const auto check = [this](const QString& password) {
        replies.clear();
        finished = false;
        QWebSocket again;
        QObject::connect(&again, &QWebSocket::textMessageReceived, &again,
                         [this](const QString& t) { replies << t; });
        again.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/share").arg(server.serverPort())));
        EXPECT_TRUE(waitFor([&] { return again.state() == QAbstractSocket::ConnectedState; }));
        again.sendTextMessage(QStringLiteral(R"({"type":"check","password":"%1"})").arg(password));
        EXPECT_TRUE(waitFor([this] { return !replies.isEmpty(); }));
        EXPECT_TRUE(waitFor([this] { return finished; }));
        return replies.value(0);
    };
    // Locked out: even the right password gets the seconds left (the clock stands still).
    EXPECT_EQ(check(QStringLiteral("1234")),
              share::passwordText(PasswordAttempts::kFirstLockoutMs / 1000));
    attempts.recordSuccess(address);  // the lock-out is over
    EXPECT_EQ(check(QStringLiteral("1234")), share::checkedText());
    EXPECT_TRUE(target.opened.isEmpty());  // a check never opens a window
    setPassword(QString());
}

TEST_F(ShareSessionTest, NothingDecodedAsksForKeyFramesFirstPictureIsToldAndANewDecoderWatched) {
    page.sendTextMessage(QStringLiteral(R"({"type":"hello","name":"Ann","codec":"h264"})"));
    ASSERT_TRUE(replied(share::welcomeText(settings::deviceName())));
    // Nothing decodable arrives: the page is asked for a key frame, again and again.
    ASSERT_TRUE(waitFor([this] { return replies.count(share::keyFrameText()) >= 2; }));
    EXPECT_FALSE(replies.contains(share::shownText()));
    target.decoded = 1;
    target.shown = 1;
    ASSERT_TRUE(replied(share::shownText()));
    EXPECT_FALSE(replies.contains(share::noPictureText()));
    // The decoder starts over and shows nothing: after a while the page hears of it.
    replies.clear();
    target.restarts = 1;
    page.sendBinaryMessage(chunk(true, 'k'));
    ASSERT_TRUE(waitFor([this] { return replies.contains(share::noPictureText()); },
                        2 * share::PictureWatch::kLateMs));
    EXPECT_FALSE(replies.contains(share::shownText()));
    target.shown = 2;
    ASSERT_TRUE(replied(share::shownText()));
}
