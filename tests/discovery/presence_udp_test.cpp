// The presence service over real UDP, run only inside a private network namespace
// (see CMakeLists.txt): probes, announcements with live settings, the broadcast, the
// screen picture of the real (Xvfb) screen in chunks, pushed pictures, the gate.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMap>
#include <QMutex>
#include <QNetworkInterface>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>
#include <QWidget>
#include <QtEndian>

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

QByteArray typeOnly(quint32 type) {
    QByteArray d(4, '\0');
    qToBigEndian(type, d.data());
    return d;
}

// Everything that arrives on `socket` within `ms`, serving events meanwhile.
QList<QByteArray> receive(QUdpSocket& socket, int ms) {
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

bool onlyLoopback() {
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces())
        if (!(i.flags() & QNetworkInterface::IsLoopBack)) return false;
    return true;
}

class PresenceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        service = new desktop_mdns();
        service->setPictureSink([](const QString& ip, const QByteArray& data, int rotation) {
            QMutexLocker l(&sinkLock);
            delivered.append({ip, data, rotation});
        });
        service->setPeerGate([](const QString& ip) { return ip == QStringLiteral("127.0.0.9"); });
        service->startBroadCast();
        QThread::msleep(300);
    }
    static void TearDownTestSuite() {
        service->stopBroadCast();
        delete service;
        tavorascreenshot::instance()->stop();
    }
    void SetUp() override {
        if (!onlyLoopback()) GTEST_SKIP() << "not in a private network namespace";
        settings::setDevicePassword(QString());
        ASSERT_TRUE(client.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    }
    void send(const QByteArray& d, QUdpSocket& from) {
        from.writeDatagram(d, QHostAddress(QStringLiteral("127.0.0.1")),
                           quint16(ports::presence()));
    }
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
    EXPECT_TRUE(a.startsWith(QByteArray("OstrelBox516:Lab:8121:25123:56789:sn=0x7f:8\0", 44)))
        << a.left(60).constData();
}

TEST_F(PresenceTest, BroadcastsTheAnnouncementEveryFourSeconds) {
    QUdpSocket listener;
    ASSERT_TRUE(listener.bind(QHostAddress::AnyIPv4, quint16(ports::presence()),
                              QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint));
    settings::setDeviceName(QStringLiteral("Broadcaster"));
    const QList<QByteArray> got = receive(listener, 4600);
    ASSERT_GE(got.size(), 1);
    EXPECT_LE(got.size(), 2);
    EXPECT_EQ(got.last(), presence::buildAnnouncement(QStringLiteral("Broadcaster"), false));
}

TEST_F(PresenceTest, PictureRequestGetsTheScreenAsA960x540Jpeg) {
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
            if (!parts.isEmpty() && chunk->index == 0) parts.clear();  // a newer picture
            parts[chunk->index] = chunk->payload;
            last = chunk->lastIndex;
        }
        complete = !parts.isEmpty() && parts.size() == int(last) + 1;
    }
    ASSERT_TRUE(complete);
    QByteArray jpeg;
    for (const QByteArray& p : parts)
        jpeg += p;
    const QImage image = QImage::fromData(jpeg, "JPG");
    ASSERT_EQ(image.size(), QSize(960, 540));
    const QColor centre = image.pixelColor(480, 270);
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
        QMutexLocker l(&sinkLock);
        delivered.clear();
    }
    QImage first(64, 48, QImage::Format_RGB32), second(64, 48, QImage::Format_RGB32);
    QByteArray a(3000, 'a'), b(5000, 'b');
    for (const QByteArray* picture : {&a, &b}) {
        for (QByteArray d : presence::buildChunks(*picture, 0, 0)) {
            qToBigEndian<quint32>(90, d.data() + 40);
            send(d, client);
        }
        spin(50);
    }
    // Malformed chunks in between change nothing and crash nothing.
    send(QByteArray("\0\0\0\1short", 9), client);
    spin(300);
    QMutexLocker l(&sinkLock);
    ASSERT_EQ(delivered.size(), 1);
    EXPECT_EQ(delivered[0].ip, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(delivered[0].data, b);
    EXPECT_EQ(delivered[0].rotation, 90);
}

TEST_F(PresenceTest, WithAPasswordOnlyVerifiedSendersGetPictures) {
    settings::setDevicePassword(QStringLiteral("9999"));
    spin(150);
    tavorascreenshot::instance()->stop();
    send(typeOnly(presence::kTypePictureRequest), client);
    EXPECT_TRUE(receive(client, 400).isEmpty());
    EXPECT_FALSE(tavorascreenshot::instance()->isRunning());
    QUdpSocket verified;
    ASSERT_TRUE(verified.bind(QHostAddress(QStringLiteral("127.0.0.9")), 0));
    QList<QByteArray> got;
    for (int i = 0; i < 10 && got.isEmpty(); ++i) {
        send(typeOnly(presence::kTypePictureRequest), verified);
        got = receive(verified, 300);
    }
    EXPECT_FALSE(got.isEmpty());
    // Probes are always answered.
    EXPECT_EQ(probe().size(), 1024);
}

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
