// Replies on the connection threads' sockets: they never make a connection thread wait
// for its peer, a slow reader still gets every byte in order, and a peer that leaves too
// much unread loses its connection.
#include <gtest/gtest.h>

#include <QTcpSocket>
#include <atomic>

#include "control/TavoraTCPServer.h"
#include "control/connectionsocket.h"
#include "control/tcpconnectionhandlerpool.h"
#include "control/tcprequesthandler.h"
#include "testsockets.h"

using namespace testsockets;

namespace {
// The block answering request n: its number, then filler that depends on it.
QByteArray block(int n, qsizetype size) {
    QByteArray b = QByteArray::number(n).rightJustified(8, '0');
    b.reserve(size);
    while (b.size() < size)
        b.append(char('a' + (n + b.size()) % 26));
    return b;
}

// Answers every "R" it reads with the next block, written the way commands write.
class BlockReplier : public tcprequesthandler {
public:
    explicit BlockReplier(qsizetype size) : size(size) {}
    void handleMessage(QTcpSocket* socket, QByteArray data) override {
        for (char c : data) {
            if (c != 'R') continue;
            socket->write(block(requests.load(), size));
            socket->flush();
            requests.fetch_add(1);
        }
    }
    const qsizetype size;
    std::atomic<int> requests{0};
};

// Exactly n bytes, or fewer when the peer stays silent for a generous while or closes.
QByteArray readExactly(int fd, qsizetype n) {
    QByteArray data;
    while (data.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) break;
        char buffer[65536];
        const ssize_t got =
            recv(fd, buffer, size_t(std::min<qsizetype>(n - data.size(), 65536)), 0);
        if (got <= 0) break;
        data.append(buffer, got);
    }
    return data;
}

struct ReplyCase {
    const char* name;
    qsizetype blockSize;
    int count;
    bool peerReads;  // after all requests were handled
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class ConnectionReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ConnectionReplies, NeverWaitForThePeer) {
    const ReplyCase c = GetParam();
    BlockReplier handler(c.blockSize);
    TavoraTCPServer server(&handler);
    const int port = freePort();
    ASSERT_TRUE(server.startServer(port));
    int fd = connectFrom("127.0.0.21", port);
    ASSERT_GE(fd, 0);
    // Requests are handled while the peer reads nothing: no reply waits for it.
    for (int i = 0; i < c.count; ++i)
        sendAll(fd, "R");
    if (c.peerReads) {
        ASSERT_TRUE(waitFor([&] { return handler.requests.load() == c.count; }, 20000))
            << handler.requests.load() << " of " << c.count << " requests handled";
        QByteArray expected;
        for (int i = 0; i < c.count; ++i)
            expected += block(i, c.blockSize);
        const QByteArray got = readExactly(fd, expected.size());
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected) << "the replies arrived changed or out of order";
        // Still served after the backlog went out.
        sendAll(fd, "R");
        EXPECT_EQ(readExactly(fd, c.blockSize), block(c.count, c.blockSize));
    } else {
        // It goes on answering up to the bound without waiting; past it the connection
        // is closed and its thread ends.
        ASSERT_TRUE(waitFor(
            [&] {
                return qint64(handler.requests.load()) * c.blockSize >=
                       ConnectionSocket::kMaxPendingBytes;
            },
            20000))
            << handler.requests.load() << " requests handled";
        EXPECT_TRUE(waitFor([&] { return server.handlerPool()->busyCount() == 0; }, 20000))
            << "the connection of a peer that reads nothing stayed open";
    }
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, ConnectionReplies,
    ::testing::Values(
        // 12 MiB, under the bound: kept until the peer reads it.
        ReplyCase{"SlowReaderGetsEveryByteInOrder", 256 * 1024, 48, true},
        // 40 MiB: past the bound whatever the kernel buffers hold.
        ReplyCase{"PeerReadingNothingIsClosedPastTheBound", 1024 * 1024,
                  int(ConnectionSocket::kMaxPendingBytes / (1024 * 1024)) + 24, false}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });
}  // namespace
