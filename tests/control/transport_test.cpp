// The TCP transport over real loopback sockets: chunks, per-connection threads,
// the pool's clean-up and removal by peer.
#include <gtest/gtest.h>

#include <QMutex>
#include <QSemaphore>
#include <QTcpServer>
#include <atomic>

#include "control/TavoraTCPServer.h"
#include "control/mirrorservice.h"
#include "control/tcpconnectionhandlerpool.h"
#include "control/tcprequesthandler.h"
#include "testsockets.h"

using namespace testsockets;

namespace {
// Records every chunk; the first chunk can be held until released.
class RecordingHandler : public tcprequesthandler {
public:
    void handleMessage(QTcpSocket* socket, QByteArray data) override {
        if (holdFirst.exchange(false)) {
            entered.release();
            gate.acquire();
        }
        QMutexLocker lock(&mutex);
        chunks.append(data);
        Q_UNUSED(socket);
    }
    void connectionOpened(QTcpSocket*) override { opened.fetch_add(1); }
    QList<QByteArray> takeChunks() {
        QMutexLocker lock(&mutex);
        QList<QByteArray> out;
        out.swap(chunks);
        return out;
    }
    qsizetype received() {
        QMutexLocker lock(&mutex);
        qsizetype n = 0;
        for (const QByteArray& c : chunks)
            n += c.size();
        return n;
    }
    std::atomic<bool> holdFirst{false};
    std::atomic<int> opened{0};
    QSemaphore entered, gate;

private:
    QMutex mutex;
    QList<QByteArray> chunks;
};

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        port = freePort();
        ASSERT_TRUE(server.startServer(port));
        EXPECT_EQ(handler.port(), port);
    }
    tcpconnectionhandlerpool* pool() { return server.handlerPool(); }
    RecordingHandler handler;
    mirrorservice server{&handler};  // the subclass behaves like its base
    int port = 0;
};

TEST_F(TransportTest, BackToBackMessagesMayArriveAsOneChunk) {
    handler.holdFirst = true;
    int fd = connectFrom("127.0.0.2", port);
    ASSERT_GE(fd, 0);
    sendAll(fd, "A");
    ASSERT_TRUE(waitFor([&] { return handler.entered.tryAcquire(1, 0); }));
    sendAll(fd, "B");
    sendAll(fd, "C");
    QThread::msleep(200);
    handler.gate.release();
    ASSERT_TRUE(waitFor([&] { return handler.received() == 3; }));
    EXPECT_EQ(handler.takeChunks(), (QList<QByteArray>{"A", "BC"}));
    EXPECT_EQ(handler.opened.load(), 1);
    close(fd);
}

TEST_F(TransportTest, LongMessageArrivesWholeAcrossChunks) {
    QByteArray big(1 << 20, 'x');
    for (int i = 0; i < big.size(); i += 4099)
        big[i] = char('a' + i % 26);
    int fd = connectFrom("127.0.0.3", port);
    sendAll(fd, big);
    ASSERT_TRUE(waitFor([&] { return handler.received() == big.size(); }));
    EXPECT_EQ(handler.takeChunks().join(), big);
    close(fd);
}

TEST_F(TransportTest, ConnectAndDisconnectAtOnceIsFreedWithinAboutASecond) {
    int fd = connectFrom("127.0.0.4", port);
    close(fd);
    ASSERT_TRUE(waitFor([&] { return handler.opened.load() == 1; }));
    EXPECT_TRUE(waitFor([&] { return pool()->handlerCount() == 0; }, 2500));
}

// A sender that connects and closes in a loop does not pile up finished handlers: each
// is freed when its thread ends, not one per clean-up tick.
TEST_F(TransportTest, HandlersAreFreedWhenTheirConnectionEnds) {
    const int cycles = 40;
    for (int i = 0; i < cycles; ++i) {
        int fd = connectFrom("127.0.0.12", port);
        ASSERT_GE(fd, 0);
        sendAll(fd, "x");
        close(fd);
    }
    ASSERT_TRUE(waitFor([&] { return handler.opened.load() == cycles; }));
    EXPECT_TRUE(waitFor([&] { return pool()->handlerCount() == 0; }, 3000))
        << pool()->handlerCount() << " handlers left";
}

// After a reconnection the finished handler of the earlier connection may still be
// listed; dropping the sender must close its live connection, not pick the old one.
TEST_F(TransportTest, RemoveHandlerForPeerClosesTheLiveConnection) {
    const QString peer = QStringLiteral("127.0.0.13");
    int first = connectFrom("127.0.0.13", port);
    int second = connectFrom("127.0.0.13", port);
    ASSERT_TRUE(waitFor([&] { return pool()->handlerPeers() == QStringList({peer, peer}); }));
    close(first);
    // This thread's event loop does not run now, so the finished handler stays listed.
    ASSERT_TRUE(waitWithoutEvents([&] { return pool()->busyCount() == 1; }));
    ASSERT_EQ(pool()->handlerCount(), 2);
    server.removeHandlerForPeer(peer);
    bool closed = false;
    readUntilQuiet(second, 2000, &closed);
    EXPECT_TRUE(closed) << "the live connection stayed open";
    close(second);
}

TEST_F(TransportTest, CleanupFreesOneIdleHandlerPerTickOldestFirst) {
    const char* sources[] = {"127.0.0.5", "127.0.0.6", "127.0.0.7"};
    int fds[3];
    for (int i = 0; i < 3; ++i) {
        fds[i] = connectFrom(sources[i], port);
        // attached before the next one, so the list order is the connection order
        ASSERT_TRUE(
            waitFor([&] { return pool()->handlerPeers().contains(QLatin1String(sources[i])); }));
    }
    for (int fd : fds)
        close(fd);
    // Finished handlers are freed by a queued call to this thread, which does not run now.
    ASSERT_TRUE(waitWithoutEvents([&] { return pool()->busyCount() == 0; }));
    ASSERT_EQ(pool()->handlerCount(), 3);
    pool()->cleanup();
    EXPECT_EQ(pool()->handlerPeers(),
              (QStringList{QStringLiteral("127.0.0.6"), QStringLiteral("127.0.0.7")}));
    pool()->cleanup();
    EXPECT_EQ(pool()->handlerPeers(), (QStringList{QStringLiteral("127.0.0.7")}));
}

TEST_F(TransportTest, CleanupKeepsBusyHandlersUnlessForced) {
    int fd = connectFrom("127.0.0.8", port);
    ASSERT_TRUE(waitFor(
        [&] { return pool()->handlerPeers() == QStringList{QStringLiteral("127.0.0.8")}; }));
    pool()->cleanup();
    EXPECT_EQ(pool()->handlerCount(), 1);
    pool()->cleanup(true);
    EXPECT_EQ(pool()->handlerCount(), 0);
    bool closed = false;
    readUntilQuiet(fd, 2000, &closed);
    EXPECT_TRUE(closed);
    close(fd);
}

TEST_F(TransportTest, RemoveHandlerForPeerClosesThatConnectionOnly) {
    int a = connectFrom("127.0.0.9", port);
    int b = connectFrom("127.0.0.10", port);
    ASSERT_TRUE(waitFor([&] {
        return pool()->handlerPeers().size() == 2 && !pool()->handlerPeers().contains(QString());
    }));
    server.removeHandlerForPeer(QStringLiteral("127.0.0.9"));
    server.removeHandlerForPeer(QStringLiteral("127.0.0.99"));  // unknown: nothing
    EXPECT_EQ(pool()->handlerPeers(), QStringList{QStringLiteral("127.0.0.10")});
    bool closed = false;
    readUntilQuiet(a, 2000, &closed);
    EXPECT_TRUE(closed);
    sendAll(b, "still here");
    EXPECT_TRUE(waitFor([&] { return handler.received() == 10; }));
    close(a);
    close(b);
}

TEST(TransportStart, PortInUseThenSecondStartReusesThePool) {
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::AnyIPv4, 0));
    RecordingHandler handler;
    TavoraTCPServer server(&handler);
    EXPECT_FALSE(server.startServer(occupant.serverPort()));
    EXPECT_FALSE(server.isListening());
    tcpconnectionhandlerpool* first = server.handlerPool();
    ASSERT_NE(first, nullptr);
    const int port = freePort();
    EXPECT_TRUE(server.startServer(port));
    EXPECT_EQ(server.handlerPool(), first);
    int fd = connectFrom("127.0.0.11", port);
    sendAll(fd, "hi");
    EXPECT_TRUE(waitFor([&] { return handler.received() == 2; }));
    close(fd);
}
}  // namespace

namespace {
// Hands every chunk to the GUI thread and waits for it, as the mirror-data handler
// does when it looks up a sender's window.
class GuiWaitingHandler : public tcprequesthandler {
public:
    std::atomic_bool waiting{false};
    void handleMessage(QTcpSocket*, QByteArray) override {
        waiting = true;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] {}, Qt::BlockingQueuedConnection);
    }
};
}  // namespace

// The GUI thread drops a sender whose connection thread is waiting for the GUI
// thread: neither may wait for the other.
TEST(TransportRemove, PeerWaitingForTheGuiThreadIsFreedWithoutFreezing) {
    GuiWaitingHandler handler;
    TavoraTCPServer server(&handler);
    const int port = freePort();
    ASSERT_TRUE(server.startServer(port));
    int fd = connectFrom("127.0.0.11", port);
    ASSERT_TRUE(waitFor([&] {
        return server.handlerPool()->handlerCount() == 1 &&
               !server.handlerPool()->handlerPeers().contains(QString());
    }));
    sendAll(fd, "chunk");
    // Wait without running the GUI event loop, so the connection thread stays blocked.
    for (int i = 0; i < 500 && !handler.waiting; ++i)
        QThread::msleep(10);
    ASSERT_TRUE(handler.waiting);
    server.removeHandlerForPeer(QStringLiteral("127.0.0.11"));  // must return at once
    EXPECT_EQ(server.handlerPool()->handlerCount(), 0);
    bool closed = false;
    readUntilQuiet(fd, 100, &closed);
    EXPECT_TRUE(waitFor([&] {
        readUntilQuiet(fd, 10, &closed);
        return closed;
    }));
    close(fd);
    // Once the GUI thread runs again, the thread gets its answer, ends and is freed.
    EXPECT_TRUE(waitFor([&] { return server.handlerPool()->retiringCount() == 0; }));
}
