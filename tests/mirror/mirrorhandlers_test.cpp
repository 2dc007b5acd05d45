// The mirror-data server with its per-address handlers, over real loopback sockets.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QSemaphore>
#include <QTcpSocket>
#include <QThread>

#include "airplay/mirrorhandlers.h"
#include "control/mirrorservice.h"
#include "h264stream.h"

namespace {

// Packets are handed over on threads other than the test's, so the mutex guards each access to
// events. The ip is part of each entry, which lets the tests check which address a packet was
// credited to.
struct RecordingTarget : IMirrorStreamTarget {
    QMutex m;
    QStringList events;
    void mirrorOpen(const QString& ip, const char* c, int n) override {
        QMutexLocker l(&m);
        events << ip + QStringLiteral(" open ") + QString::fromLatin1(QByteArray(c, n));
    }
    void mirrorPushPacket(const QString& ip, QByteArray p) override {
        QMutexLocker l(&m);
        events << ip + QStringLiteral(" packet ") + QString::fromLatin1(p);
    }
    // Waits up to three seconds for atLeast events, then returns everything and empties the list,
    // so the next call sees only newer events. On a timeout it returns what there is and leaves
    // the failure to the caller's comparison.
    QStringList take(int atLeast) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 3000) {
            {
                // The inner scope releases the lock before events are processed, so a hand-over is
                // not held up by the waiting test.
                QMutexLocker l(&m);
                if (events.size() >= atLeast) break;
            }
            QCoreApplication::processEvents();
            QThread::msleep(10);
        }
        // Gives surplus events time to arrive; without it an unwanted extra packet could slip past
        // the comparison or turn up in the next one.
        QThread::msleep(100);
        QMutexLocker l(&m);
        QStringList out = events;
        events.clear();
        return out;
    }
};

std::unique_ptr<QTcpSocket> connectFrom(const char* address, quint16 port) {
    auto s = std::make_unique<QTcpSocket>();
    s->bind(QHostAddress(QString::fromLatin1(address)));
    s->connectToHost(QHostAddress::LocalHost, port);
    if (!s->waitForConnected(3000)) return nullptr;
    return s;
}

void send(QTcpSocket* s, const QByteArray& bytes) {
    s->write(bytes);
    // No event loop runs here to flush the socket, so the write is driven by waiting for it.
    s->waitForBytesWritten(3000);
}

TEST(MirrorHandlers, PacketsReachTheTargetOfTheirAddressAndReconnectResets) {
    RecordingTarget target;
    mirrorhandlers handlers(&target);
    mirrorservice service(&handlers);
    ASSERT_TRUE(service.startServer(0) || service.serverPort() != 0 || service.isListening());
    // The qualified call asks QTcpServer itself for the port the socket is bound to, whatever
    // serverPort() of mirrorservice reports.
    const quint16 port = service.QTcpServer::serverPort();
    ASSERT_NE(port, 0);

    auto a = connectFrom("127.0.0.2", port);
    auto b = connectFrom("127.0.0.3", port);
    ASSERT_TRUE(a && b);
    send(a.get(), testh264::packet(256, "cfgA") + testh264::packet(257, "unit1"));
    EXPECT_EQ(target.take(2), (QStringList{QStringLiteral("127.0.0.2 open cfgA"),
                                           QStringLiteral("127.0.0.2 packet unit1")}));
    send(b.get(), testh264::packet(257, "unitB"));
    EXPECT_EQ(target.take(1), QStringList{QStringLiteral("127.0.0.3 packet unitB")});
    EXPECT_EQ(handlers.handlerCount(), 2);

    // Half a packet, then the sender vanishes and comes back: it starts at a header.
    send(a.get(), testh264::packet(257, "lost").left(100));
    // The packet is 132 bytes long, so the 100 sent end inside its header.
    a->abort();
    // Lets the receiving side read those bytes and notice the closed connection before the same
    // address connects again.
    QThread::msleep(200);
    a = connectFrom("127.0.0.2", port);
    ASSERT_TRUE(a);
    QThread::msleep(200);
    send(a.get(), testh264::packet(257, "unit2"));
    EXPECT_EQ(target.take(1), QStringList{QStringLiteral("127.0.0.2 packet unit2")});
    // Still two: a reconnect from a known address does not add a handler.
    EXPECT_EQ(handlers.handlerCount(), 2);

    // Garbage then a sound packet on a new connection: no crash, the next one works.
    send(b.get(), QByteArray(5000, '\xff'));
    // Read as a header, the 0xff bytes announce a size of 4294967295, a packet that never
    // completes. The new connection must not inherit that state.
    b->abort();
    b = connectFrom("127.0.0.3", port);
    ASSERT_TRUE(b);
    QThread::msleep(200);
    send(b.get(), testh264::packet(257, "again"));
    EXPECT_EQ(target.take(1), QStringList{QStringLiteral("127.0.0.3 packet again")});
}

// Holds the hand-over of one packet until the test lets it go, like a full decode
// queue does.
struct BlockingTarget : RecordingTarget {
    QByteArray blockOn;
    // entered tells the test that the hand-over has begun; release lets it go on.
    QSemaphore entered, release;
    void mirrorPushPacket(const QString& ip, QByteArray p) override {
        if (p == blockOn) {
            entered.release();
            // The ten-second limit keeps a failed test from leaving the delivering thread stuck.
            // The mutex is not held while waiting, so packets of another connection can still be
            // recorded, and the blocked one is recorded only afterwards.
            release.tryAcquire(1, 10000);
        }
        RecordingTarget::mirrorPushPacket(ip, std::move(p));
    }
};

// The server accepts on this thread: keep its events running while waiting.
bool acquire(QSemaphore& s, int ms) {
    QElapsedTimer t;
    t.start();
    // Waits in steps of 10 ms, because one long wait would keep the server from accepting the next
    // connection.
    while (!s.tryAcquire(1, 10)) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents();
    }
    return true;
}

QStringList filtered(const QStringList& events, QChar first) {
    QStringList out;
    for (const QString& e : events)
        if (e.section(QLatin1Char(' '), 2).startsWith(first)) out << e;
    return out;
}

// A sender reconnects while its old connection waits inside a hand-over: each
// connection keeps its own packets whole and in order.
TEST(MirrorHandlers, ReconnectDuringABlockedHandOverKeepsBothStreamsWhole) {
    BlockingTarget target;
    target.blockOn = "a1";
    mirrorhandlers handlers(&target);
    mirrorservice service(&handlers);
    ASSERT_TRUE(service.startServer(0) || service.isListening());
    const quint16 port = service.QTcpServer::serverPort();

    auto a = connectFrom("127.0.0.2", port);
    ASSERT_TRUE(a);
    send(a.get(), testh264::packet(257, "a1") +
                      testh264::packet(257, "a2-" + QByteArray(300, 'x')) +
                      testh264::packet(257, "a3"));
    // Makes sure a1 is inside the hand-over, with a2 and a3 behind it, before the second
    // connection opens.
    ASSERT_TRUE(acquire(target.entered, 5000));

    auto b = connectFrom("127.0.0.2", port);
    ASSERT_TRUE(b);
    // 331 bytes in all. The first 150 hold the header and 22 payload bytes, so b2 is half received
    // while the old connection is still blocked.
    const QByteArray b2 = testh264::packet(257, "b2-" + QByteArray(200, 'y'));
    send(b.get(), testh264::packet(257, "b1") + b2.left(150));
    // b1 arrives although a1 is still held, so the old connection does not block the new one.
    EXPECT_EQ(target.take(1), QStringList{QStringLiteral("127.0.0.2 packet b1")});

    target.release.release();
    send(b.get(), b2.mid(150));
    send(a.get(), testh264::packet(257, "a4"));
    // Five are left: a1 to a4 and b2, since b1 was already taken. The order between the two
    // connections is not fixed, so each is compared by itself.
    const QStringList got = target.take(5);
    EXPECT_EQ(filtered(got, QLatin1Char('a')),
              (QStringList{QStringLiteral("127.0.0.2 packet a1"),
                           QStringLiteral("127.0.0.2 packet a2-") + QString(300, QLatin1Char('x')),
                           QStringLiteral("127.0.0.2 packet a3"),
                           QStringLiteral("127.0.0.2 packet a4")}));
    EXPECT_EQ(filtered(got, QLatin1Char('b')),
              QStringList{QStringLiteral("127.0.0.2 packet b2-") + QString(200, QLatin1Char('y'))});
    // Catches a packet that belongs to neither stream, which the filters would hide.
    EXPECT_EQ(got.size(), 5);
}

TEST(MirrorHandlers, AReadLargerThanTheBufferIsNotDropped) {
    RecordingTarget target;
    mirrorhandlers handlers(&target);
    QTcpSocket dummy;  // stands for the connection: only its peer address is read
    QByteArray many;
    // 40 packets of 60128 bytes make 2405120 bytes, over twice the 1 MiB buffer, in a single call.
    // Each packet fits on its own, so the data has to be fed on in pieces and none may be lost.
    for (int i = 0; i < 40; ++i)
        many += testh264::packet(257, QByteArray(60000, char('a' + i % 26)));
    ASSERT_GT(many.size(), 2 * 1024 * 1024);
    handlers.handleMessage(&dummy, many);
    EXPECT_EQ(target.take(40).size(), 40);
}

}  // namespace
