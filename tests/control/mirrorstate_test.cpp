// The mirror state service over real sockets.
#include <gtest/gtest.h>

#include <QMutex>

#include "airplay/mirrorstateservice.h"
#include "testsockets.h"

using namespace testsockets;

namespace {
class MirrorStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        QObject::connect(
            &service, &MirrorStateService::connectionAccepted, &service,
            [this](const QString& ip) {
                QMutexLocker lock(&mutex);
                accepted.append(ip);
            },
            Qt::DirectConnection);
        port = freePort();
        service.start(port);
        ASSERT_TRUE(waitFor([&] {
            int fd = connectFrom("127.0.0.1", port);
            if (fd >= 0) close(fd);
            return fd >= 0;
        }));
    }
    int connectAndWait(const char* source) {
        int before = acceptedCount();
        int fd = connectFrom(source, port);
        EXPECT_TRUE(waitFor([&] { return acceptedCount() > before; }));
        return fd;
    }
    int acceptedCount() {
        QMutexLocker lock(&mutex);
        return int(accepted.size());
    }
    MirrorStateService service;
    int port = 0;
    QMutex mutex;
    QStringList accepted;
};

TEST_F(MirrorStateTest, StopMirrorIsElevenBytesThenCloseAndForget) {
    int fd = connectAndWait("127.0.0.2");
    service.sendStateMessage(QStringLiteral("127.0.0.2"), QStringLiteral("STOP_MIRROR"));
    bool closed = false;
    EXPECT_EQ(readUntilQuiet(fd, 2000, &closed), QByteArray("STOP_MIRROR"));
    EXPECT_TRUE(closed);
    close(fd);
    // forgotten: a second message finds nobody, and a new connection is unaffected
    int again = connectAndWait("127.0.0.3");
    service.sendStateMessage(QStringLiteral("127.0.0.2"), QStringLiteral("STOP_MIRROR"));
    EXPECT_EQ(readUntilQuiet(again, 300), QByteArray());
    close(again);
}

TEST_F(MirrorStateTest, OnlyTheNewestConnectionOfAnAddressHearsIt) {
    int older = connectAndWait("127.0.0.4");
    int newer = connectAndWait("127.0.0.4");
    service.sendStateMessage(QStringLiteral("127.0.0.4"), QStringLiteral("STOP_MIRROR"));
    EXPECT_EQ(readUntilQuiet(newer, 2000), QByteArray("STOP_MIRROR"));
    bool closed = false;
    EXPECT_EQ(readUntilQuiet(older, 2000, &closed), QByteArray());
    EXPECT_TRUE(closed);  // the older connection was closed when the newer one came
    close(older);
    close(newer);
}

TEST_F(MirrorStateTest, UnknownAddressAndClosedPeerLoseTheMessage) {
    service.sendStateMessage(QStringLiteral("10.1.2.3"), QStringLiteral("STOP_MIRROR"));
    int fd = connectAndWait("127.0.0.5");
    close(fd);
    QThread::msleep(200);
    service.sendStateMessage(QStringLiteral("127.0.0.5"), QStringLiteral("STOP_MIRROR"));
    // still serving afterwards
    int next = connectAndWait("127.0.0.6");
    service.sendStateMessage(QStringLiteral("127.0.0.6"), QStringLiteral("STOP_MIRROR"));
    EXPECT_EQ(readUntilQuiet(next, 2000), QByteArray("STOP_MIRROR"));
    close(next);
}

TEST(MirrorStateAddress, PeerIsTheWholeAddress) {
    EXPECT_EQ(MirrorStateService::senderAddress(QStringLiteral("::ffff:192.168.1.20")),
              QStringLiteral("192.168.1.20"));
    EXPECT_EQ(MirrorStateService::senderAddress(QStringLiteral("192.168.1.20")),
              QStringLiteral("192.168.1.20"));
    // Not the IPv4 host whose digits an IPv6 address ends with.
    EXPECT_EQ(MirrorStateService::senderAddress(QStringLiteral("::192.168.1.20")),
              QStringLiteral("::192.168.1.20"));
    EXPECT_EQ(MirrorStateService::senderAddress(QStringLiteral("fd77::1:5")),
              QStringLiteral("fd77::1:5"));
}
}  // namespace
