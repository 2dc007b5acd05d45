// The presence service over real UDP, run only inside a private network namespace
// (see CMakeLists.txt): probes, announcements with live settings, the broadcast, the
// screen picture of the real (Xvfb) screen in chunks, pushed pictures, the gate.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMap>
#include <QMutex>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>
#include <QWidget>
#include <QtEndian>

#include <set>

#include "app/ports.h"
#include "app/settings.h"
#include "discovery/desktop_mdns.h"
#include "discovery/presencepacket.h"
#include "discovery/tavorascreenshot.h"

namespace {
void spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
}

// Four bytes, big-endian, with no body: this is all that a probe or a picture request consists of.
QByteArray typeOnly(quint32 type) {
    QByteArray d(4, '\0');
    qToBigEndian(type, d.data());
    return d;
}

// Everything that arrives on `socket` within `ms`, serving events meanwhile.
QList<QByteArray> receive(QUdpSocket& socket, int ms) {
    // The wait lasts the full time even when something has already arrived, so callers can count
    // datagrams and notice one too many. Each buffer is sized from the pending datagram, so
    // nothing is cut off.
    QList<QByteArray> got;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        while (socket.hasPendingDatagrams()) {
            QByteArray d(int(socket.pendingDatagramSize()), '\0');
            socket.readDatagram(d.data(), d.size());
            got.append(d);
        }
        QThread::msleep(2);
    }
    return got;
}

// A sender whose requests claim source port 0 (as a forged request may): every reply
// to it is refused by the system. Needs a raw socket (root in the test's namespace).
class ForgedSender {
public:
    // With a raw UDP socket the system adds the IP header and the program writes the UDP header
    // itself, which is what allows a source port of 0. Without the right to open one, fd stays -1
    // and ready() reports it.
    ForgedSender() { fd = ::socket(AF_INET, SOCK_RAW, IPPROTO_UDP); }
    ~ForgedSender() {
        if (fd >= 0) ::close(fd);
    }
    bool ready() const { return fd >= 0; }
    void send(const QByteArray& payload) {
        // The UDP header is four 16-bit fields in network order: source port, destination port,
        // length and checksum.
        QByteArray udp(8, '\0');
        qToBigEndian<quint16>(0, udp.data());  // source port 0
        qToBigEndian<quint16>(quint16(ports::presence()), udp.data() + 2);
        // The length counts the header too: a four-byte request gives 12.
        qToBigEndian<quint16>(quint16(8 + payload.size()), udp.data() + 4);
        udp += payload;  // checksum 0: none
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd, udp.constData(), size_t(udp.size()), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to);
    }

private:
    int fd = -1;
};

// A fresh network namespace has no interface but loopback, so any other one means that the test is
// running on a real network.
bool onlyLoopback() {
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces())
        if (!(i.flags() & QNetworkInterface::IsLoopBack)) return false;
    return true;
}

// One service runs for the whole suite, while each test gets its own client socket. Service,
// settings and worker therefore carry state from test to test. SetUp resets just the password, so
// a test that depends on the device name has to set it.
class PresenceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        service = new desktop_mdns();
        // delivered is filled from the service's callback, so a test must hold sinkLock while it
        // reads or clears the list.
        service->setPictureSink([](const QString& ip, const QByteArray& data, int rotation) {
            QMutexLocker l(&sinkLock);
            delivered.append({ip, data, rotation});
        });
        service->setPeerGate([](const QString& ip) { return ip == QStringLiteral("127.0.0.9"); });
        service->startBroadCast();
        QThread::msleep(300);
    }
    static void TearDownTestSuite() {
        // The service is stopped before it is deleted. The screenshot worker is a separate shared
        // object and has to be stopped on its own.
        service->stopBroadCast();
        delete service;
        tavorascreenshot::instance()->stop();
    }
    void SetUp() override {
        // The skip leaves SetUp at once, so the test body does not run and the socket stays
        // unbound.
        if (!onlyLoopback()) GTEST_SKIP() << "not in a private network namespace";
        settings::setDevicePassword(QString());
        // Port 0 lets the system pick a free port, so replies meant for an earlier test's socket
        // do not land in this one.
        ASSERT_TRUE(client.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    }
    void send(const QByteArray& d, QUdpSocket& from) {
        from.writeDatagram(d, QHostAddress(QStringLiteral("127.0.0.1")),
                           quint16(ports::presence()));
    }
    // Late replies to earlier requests are drained first, as they would spoil the count. The wait
    // then runs the full 500 ms so that a second answer would show. With no answer value(0) gives
    // an empty array, and the callers fail on its size instead of reading past the list.
    QByteArray probe() {
        receive(client, 10);
        send(typeOnly(presence::kTypeProbe), client);
        const QList<QByteArray> got = receive(client, 500);
        EXPECT_EQ(got.size(), 1);
        return got.value(0);
    }

    struct Delivery {
        QString ip;
        QByteArray data;
        int rotation;
    };
    static inline desktop_mdns* service = nullptr;
    static inline QMutex sinkLock;
    static inline QList<Delivery> delivered;
    QUdpSocket client;
};
}  // namespace

TEST_F(PresenceTest, ProbeGetsExactlyOneAnnouncementThatFollowsTheSettings) {
    settings::setDeviceName(QStringLiteral("Meeting Room"));
    QByteArray a = probe();
    ASSERT_EQ(a.size(), 1024);
    EXPECT_EQ(a, presence::buildAnnouncement(QStringLiteral("Meeting Room"), false));
    EXPECT_TRUE(a.startsWith("OstrelBox516:Meeting Room:8121:25123:56789:sn=0x3f:8\0"));
    settings::setDeviceName(QStringLiteral("Lab"));
    settings::setDevicePassword(QStringLiteral("1234"));
    spin(150);  // one pass of the loop
    a = probe();
    // The length 44 takes in the zero behind the 43 characters of text, so the check also proves
    // that the text ends there. The 0x7f shows that the password was picked up along with the
    // name.
    EXPECT_TRUE(a.startsWith(QByteArray("OstrelBox516:Lab:8121:25123:56789:sn=0x7f:8\0", 44)))
        << a.left(60).constData();
}

TEST_F(PresenceTest, BroadcastsTheAnnouncementEveryFourSeconds) {
    QUdpSocket listener;
    // The service already holds this port, so the listener can bind it only by sharing.
    ASSERT_TRUE(listener.bind(QHostAddress::AnyIPv4, quint16(ports::presence()),
                              QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint));
    settings::setDeviceName(QStringLiteral("Broadcaster"));
    // 4.6 seconds is a little more than one period, so one or two announcements fit in, for
    // example at 0.3 and 4.3 seconds.
    const QList<QByteArray> got = receive(listener, 4600);
    ASSERT_GE(got.size(), 1);
    EXPECT_LE(got.size(), 2);
    // The last one is compared because the first may have been sent between the bind and the
    // change of name.
    EXPECT_EQ(got.last(), presence::buildAnnouncement(QStringLiteral("Broadcaster"), false));
}

TEST_F(PresenceTest, PictureRequestGetsTheScreenAsA960x540Jpeg) {
    // A frameless window of one colour covers the screen, so the centre of the picture has a known
    // value. The spin gives it time to be drawn.
    QWidget red;
    red.setWindowFlags(Qt::FramelessWindowHint);
    red.setStyleSheet(QStringLiteral("background-color: rgb(200, 30, 30);"));
    red.setGeometry(0, 0, 1920, 1080);
    red.show();
    spin(300);
    QMap<quint32, QByteArray> parts;
    quint32 last = 0;
    bool complete = false;
    QElapsedTimer t;
    t.start();
    // The first request may come before the worker has a picture.
    while (!complete && t.elapsed() < 5000) {
        send(typeOnly(presence::kTypePictureRequest), client);
        parts.clear();
        for (const QByteArray& d : receive(client, 250)) {
            EXPECT_EQ(d.size(), 1450);
            auto chunk = presence::parseChunk(d);
            ASSERT_TRUE(chunk.has_value());
            // Indices repeat from picture to picture. Without this, chunks of two pictures could
            // be joined into one broken JPEG.
            if (!parts.isEmpty() && chunk->index == 0) parts.clear();  // a newer picture
            parts[chunk->index] = chunk->payload;
            last = chunk->lastIndex;
        }
        // last is the highest index, so a complete picture has last + 1 distinct chunks. With a
        // chunk missing the loop asks again.
        complete = !parts.isEmpty() && parts.size() == int(last) + 1;
    }
    ASSERT_TRUE(complete);
    // QMap iterates in key order, so the payloads are joined by index whatever order they arrived
    // in.
    QByteArray jpeg;
    for (const QByteArray& p : parts)
        jpeg += p;
    const QImage image = QImage::fromData(jpeg, "JPG");
    ASSERT_EQ(image.size(), QSize(960, 540));
    const QColor centre = image.pixelColor(480, 270);
    // The tolerance of 12 leaves room for what JPEG does to a flat colour.
    EXPECT_NEAR(centre.red(), 200, 12);
    EXPECT_NEAR(centre.green(), 30, 12);
    EXPECT_TRUE(tavorascreenshot::instance()->isRunning());
    image.save(QStringLiteral("/tmp/tavora-presence-shot.png"));
    // One second after the last request the worker stops.
    spin(1600);
    EXPECT_FALSE(tavorascreenshot::instance()->isRunning());
}

TEST_F(PresenceTest, PushedPicturesReachTheSinkFromTheSecondOn) {
    {
        // The extra block releases the lock before any picture is sent, since the sink needs it to
        // store a delivery.
        QMutexLocker l(&sinkLock);
        delivered.clear();
    }
    QImage first(64, 48, QImage::Format_RGB32), second(64, 48, QImage::Format_RGB32);
    // 3000 and 5000 bytes make three and four chunks, enough for both pictures to be eligible for
    // showing.
    QByteArray a(3000, 'a'), b(5000, 'b');
    for (const QByteArray* picture : {&a, &b}) {
        for (QByteArray d : presence::buildChunks(*picture, 0, 0)) {
            qToBigEndian<quint32>(90, d.data() + 40);
            send(d, client);
        }
        // The pause gives the service time to take in one picture before the next begins.
        spin(50);
    }
    // Malformed chunks in between change nothing and crash nothing.
    send(QByteArray("\0\0\0\1short", 9), client);
    spin(300);
    QMutexLocker l(&sinkLock);
    // Two complete pictures give one delivery: a is held back as the first and b comes through,
    // with the rotation patched into its chunks.
    ASSERT_EQ(delivered.size(), 1);
    EXPECT_EQ(delivered[0].ip, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(delivered[0].data, b);
    EXPECT_EQ(delivered[0].rotation, 90);
}

TEST_F(PresenceTest, WithAPasswordOnlyVerifiedSendersGetPictures) {
    settings::setDevicePassword(QStringLiteral("9999"));
    spin(150);
    // The worker is stopped first, so that finding it still stopped below proves that a refused
    // request does not even start a capture.
    tavorascreenshot::instance()->stop();
    send(typeOnly(presence::kTypePictureRequest), client);
    EXPECT_TRUE(receive(client, 400).isEmpty());
    EXPECT_FALSE(tavorascreenshot::instance()->isRunning());
    QUdpSocket verified;
    ASSERT_TRUE(verified.bind(QHostAddress(QStringLiteral("127.0.0.9")), 0));
    QList<QByteArray> got;
    // The worker starts from nothing, so the first requests may go unanswered. Asking up to ten
    // times covers that.
    for (int i = 0; i < 10 && got.isEmpty(); ++i) {
        send(typeOnly(presence::kTypePictureRequest), verified);
        got = receive(verified, 300);
    }
    EXPECT_FALSE(got.isEmpty());
    // Probes are always answered.
    EXPECT_EQ(probe().size(), 1024);
}

// Pictures that reached `socket` (distinct sequence numbers of chunk 0) while requests
// went out every `everyMs` for `ms`, from each of `senders`.
int picturesDuringFlood(QList<QUdpSocket*> senders, int ms, int everyMs) {
    // The sender's position is part of the key, so one picture sent to two destinations counts
    // twice. Any of its chunks is enough to count a picture, and the set keeps further chunks from
    // counting again.
    std::set<std::pair<int, quint64>> pictures;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        for (QUdpSocket* s : senders)
            s->writeDatagram(typeOnly(presence::kTypePictureRequest),
                             QHostAddress(QStringLiteral("127.0.0.1")), quint16(ports::presence()));
        // Sockets are emptied between rounds of requests, so that replies do not pile up and get
        // dropped, which would make the count too low.
        QElapsedTimer step;
        step.start();
        while (step.elapsed() < everyMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            for (int i = 0; i < senders.size(); ++i) {
                while (senders[i]->hasPendingDatagrams()) {
                    QByteArray d(int(senders[i]->pendingDatagramSize()), '\0');
                    senders[i]->readDatagram(d.data(), d.size());
                    if (auto chunk = presence::parseChunk(d)) pictures.insert({i, chunk->sequence});
                }
            }
            QThread::msleep(1);
        }
    }
    return int(pictures.size());
}

TEST_F(PresenceTest, ScreenPicturesAreRateLimitedPerDestinationAndOverall) {
    // A picture must exist first, so that every allowed request is answered.
    QList<QByteArray> got;
    for (int i = 0; i < 20 && got.isEmpty(); ++i) {
        send(typeOnly(presence::kTypePictureRequest), client);
        got = receive(client, 200);
    }
    ASSERT_FALSE(got.isEmpty());
    spin(300);
    // One destination asking 500 times a second gets one picture per capture period.
    const int one = picturesDuringFlood({&client}, 1000, 2);
    EXPECT_GE(one, 4);
    // 1000 / 125 is 8 periods in the second, and 2 more are allowed for the edges. The lower bound
    // of 4 shows that the limit slows a destination down without starving it.
    EXPECT_LE(one, 1000 / 125 + 2);
    // Sixty destinations asking as fast together stay within the overall budget.
    spin(1100);
    QList<QUdpSocket*> many;
    for (int i = 0; i < 60; ++i) {
        auto* s = new QUdpSocket;
        EXPECT_TRUE(s->bind(QHostAddress(QStringLiteral("127.0.1.%1").arg(i + 1)), 0));
        many.append(s);
    }
    const int all = picturesDuringFlood(many, 1000, 20);
    qDeleteAll(many);
    EXPECT_GE(all, 20);
    // About 50 rounds of 60 requests may bring at most 50 pictures. The limit per destination
    // alone would allow 8 for each of the sixty, or 480, so this bound tests the overall one.
    EXPECT_LE(all, 2 * 24 + 2);
}

TEST_F(PresenceTest, AnnouncementsKeepTheirPeriodUnderARequestFlood) {
    // Bound to the broadcast address: only the announcements arrive here, the
    // requests below still go to the service.
    QUdpSocket listener;
    ASSERT_TRUE(listener.bind(QHostAddress::Broadcast, quint16(ports::presence()),
                              QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint));
    ForgedSender forged;
    ASSERT_TRUE(forged.ready());
    QList<qint64> arrivals;
    QElapsedTimer t;
    t.start();
    // 8.6 seconds covers two periods of four seconds, so at least two announcements must arrive
    // and there is a gap to measure.
    while (t.elapsed() < 8600) {
        // Replies to this source are refused; a flood from it must not hold up the
        // service loop, and neither must the local senders' requests.
        forged.send(typeOnly(presence::kTypePictureRequest));
        send(typeOnly(presence::kTypePictureRequest), client);
        send(typeOnly(presence::kTypeProbe), client);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        while (listener.hasPendingDatagrams()) {
            QByteArray d(int(listener.pendingDatagramSize()), '\0');
            listener.readDatagram(d.data(), d.size());
            if (d.startsWith("OstrelBox516:")) arrivals.append(t.elapsed());
        }
        // The client's replies are thrown away to keep its buffer from filling up. They play no
        // part in the measurement.
        while (client.hasPendingDatagrams())
            client.receiveDatagram();
        QThread::msleep(2);
    }
    // With fewer than two arrivals the loop below would check nothing and the test would pass, so
    // the count is asserted first.
    ASSERT_GE(arrivals.size(), 2) << "announcements stopped under the flood";
    for (int i = 1; i < arrivals.size(); ++i)
        EXPECT_LE(arrivals[i] - arrivals[i - 1], desktop_mdns::kBroadcastIntervalMs + 600);
}

int main(int argc, char** argv) {
    QTemporaryDir home;
    // The configuration moves to a temporary directory before any settings are touched, so the
    // tests do not change the user's own. The directory is removed when main returns.
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    // Without a display the application could not start. The platform must be chosen before
    // QApplication is created.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
