// Reassembly of the header-framed mirror packets, chunk by chunk.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QStringList>
#include <QtGlobal>
#include <vector>

#include "airplay/mirrorhandler.h"
#include "h264stream.h"

using testh264::header;
using testh264::packet;

namespace {

// Both kinds of callback write to one list, so comparing it also checks the order of configs
// against video packets. The bytes are turned into text during the call, and the pointer is not
// kept.
struct Recorder : IMirrorPacketSink {
    QStringList events;  // "config:<hex>" / "video:<hex>"
    void mirrorConfig(const uint8_t* d, int n) override {
        events << QStringLiteral("config:") +
                      QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(d), n).toHex());
    }
    void mirrorPacket(const uint8_t* d, int n) override {
        events << QStringLiteral("video:") +
                      QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(d), n).toHex());
    }
};

// Global because a Qt message handler is a plain function pointer and cannot carry state. The
// tests share the list, so each one clears it before installing captureLog.
QStringList logLines;
void captureLog(QtMsgType, const QMessageLogContext&, const QString& msg) { logLines << msg; }

QByteArray bytes(int n, char c) { return QByteArray(n, c); }

struct Case {
    const char* name;
    std::vector<QByteArray> chunks;
    QStringList expected;
    // Counts header bytes as well as payload bytes still held after the last chunk.
    int bufferedAfter;
};

class FramingTable : public ::testing::TestWithParam<Case> {};

TEST_P(FramingTable, HandsOverExactlyTheCompletePackets) {
    const Case& c = GetParam();
    // A new handler for each row, so bytes left over by one case cannot reach the next.
    Recorder sink;
    mirrorhandler h(QStringLiteral("127.0.0.2"), &sink);
    for (const QByteArray& chunk : c.chunks)
        h.process(chunk.constData(), int(chunk.size()));
    EXPECT_EQ(sink.events, c.expected) << c.name;
    EXPECT_EQ(h.buffered(), c.bufferedAfter) << c.name;
}

// Type 257 is what the handler reports as video; the config packet below uses 256.
QByteArray video(const char* hex) { return packet(257, QByteArray::fromHex(hex)); }

std::vector<Case> cases() {
    // 128 header bytes and 8 of payload make 136. Cut at 60 and 130, the first chunk ends inside
    // the header, the second ends two bytes into the payload, and the third brings the last six.
    const QByteArray p1 = video("0000000165aabbcc");
    const QByteArray p2 = video("00000001419988");
    const QByteArray cfg = packet(256, QByteArray::fromHex("01640028ffe1"));
    // The buffered counts follow from the 128-byte header: 128 + 50 = 178 for the half payload and
    // 128 + 10 = 138 for the oversized one. That one announces DATA_MEMORY_LEN payload bytes,
    // which together with its header exceed the buffer, so it can never complete; the handler just
    // holds what came.
    return {
        {"one packet over three chunks",
         {p1.left(60), p1.mid(60, 70), p1.mid(130)},
         {QStringLiteral("video:0000000165aabbcc")},
         0},
        {"two packets in one chunk",
         {cfg + p1},
         {QStringLiteral("config:01640028ffe1"), QStringLiteral("video:0000000165aabbcc")},
         0},
        {"header alone waits", {header(100, 257)}, {}, 128},
        {"half a payload waits", {header(100, 257) + bytes(50, 'x')}, {}, 178},
        {"types 0, 2 and 258 consumed",
         {packet(0, "abc") + packet(2, "def") + packet(258, "ghi") + p2},
         {QStringLiteral("video:00000001419988")},
         0},
        {"complete packet followed by a partial one",
         {p1 + p2.left(20)},
         {QStringLiteral("video:0000000165aabbcc")},
         20},
        // A zero-size header must not stall what follows it.
        {"empty packet consumed",
         {header(0, 257) + p2},
         {QStringLiteral("video:00000001419988")},
         0},
        {"payload that can never fit waits",
         {header(quint32(mirrorhandler::DATA_MEMORY_LEN), 257) + bytes(10, 'y')},
         {},
         138},
    };
}

INSTANTIATE_TEST_SUITE_P(Mirror, FramingTable, ::testing::ValuesIn(cases()));

TEST(MirrorFraming, OverflowDropsTheChunkAndLogsBothNumbers) {
    Recorder sink;
    mirrorhandler h(QStringLiteral("127.0.0.2"), &sink);
    // The largest packet that fits: 128 header bytes and 1048448 of payload fill the 1048576-byte
    // buffer to the last byte.
    const QByteArray head = header(quint32(mirrorhandler::DATA_MEMORY_LEN - 128), 257);
    h.process(head.constData(), int(head.size()));
    // One byte short of the full payload, so the packet stays incomplete and a single free byte
    // remains.
    const QByteArray fill = bytes(mirrorhandler::DATA_MEMORY_LEN - 128 - 1, 'z');
    h.process(fill.constData(), int(fill.size()));
    ASSERT_EQ(h.buffered(), mirrorhandler::DATA_MEMORY_LEN - 1);
    logLines.clear();
    auto previous = qInstallMessageHandler(captureLog);
    const QByteArray two = bytes(2, 'z');  // would make 1048577 buffered bytes
    // Neither byte is taken, although one would have fitted: a chunk that overflows is dropped as
    // a whole and what was buffered before stays intact.
    h.process(two.constData(), 2);
    // Put back before the checks, so that only the handler's own output is captured.
    qInstallMessageHandler(previous);
    EXPECT_EQ(h.buffered(), mirrorhandler::DATA_MEMORY_LEN - 1);
    ASSERT_EQ(logLines.size(), 1);
    EXPECT_TRUE(logLines[0].endsWith(
        QStringLiteral(" data_length + bytes_length > DATA_MEMORY_LEN  2,data_length 1048575")))
        << logLines[0].toStdString();
    // The last byte still fits: the largest packet is handed over whole.
    const QByteArray one = bytes(1, 'z');
    h.process(one.constData(), 1);
    EXPECT_EQ(h.buffered(), 0);
    ASSERT_EQ(sink.events.size(), 1);
    // Six characters for the "video:" prefix and two hex digits per payload byte: 6 + 2 * 1048448
    // = 2096902.
    EXPECT_EQ(sink.events[0].size(), 6 + 2 * (mirrorhandler::DATA_MEMORY_LEN - 128));
}

TEST(MirrorFraming, ResetDiscardsThePartialPacketOfTheLastConnection) {
    Recorder sink;
    mirrorhandler h(QStringLiteral("127.0.0.2"), &sink);
    const QByteArray p = video("00000001650102");
    // The packet is 135 bytes long, so 100 bytes end inside its header. Without the reset, the
    // first 28 bytes of the next send would be taken as the rest of that header and the framing
    // would be lost.
    h.process(p.constData(), 100);
    h.reset();
    EXPECT_EQ(h.buffered(), 0);
    h.process(p.constData(), int(p.size()));
    EXPECT_EQ(sink.events, QStringList{QStringLiteral("video:00000001650102")});
}

TEST(MirrorFraming, EmptyChunkIsDroppedWithTheOverflowLine) {
    Recorder sink;
    mirrorhandler h(QStringLiteral("127.0.0.2"), &sink);
    logLines.clear();
    auto previous = qInstallMessageHandler(captureLog);
    // A length of zero takes the same path as an overflow, so the line reports 0 for both numbers,
    // though nothing was near the limit.
    h.process("", 0);
    qInstallMessageHandler(previous);
    ASSERT_EQ(logLines.size(), 1);
    EXPECT_TRUE(logLines[0].contains(QStringLiteral("DATA_MEMORY_LEN  0,data_length 0")));
}

}  // namespace
