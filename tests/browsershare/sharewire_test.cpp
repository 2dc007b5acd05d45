// The share port's parsers, byte for byte.
#include <gtest/gtest.h>

#include "browsershare/sharerequest.h"
#include "browsershare/sharewire.h"

using namespace share;

namespace {
// Takes ints so that bytes above 0x7f, such as 0x82, fit in the list without a narrowing error;
// the cast keeps the low eight bits. Zero bytes are kept too, where a plain C string would end at
// the first one.
QByteArray bytes(std::initializer_list<int> b) {
    QByteArray out;
    for (int v : b)
        out.append(char(v));
    return out;
}
}  // namespace

TEST(ShareWire, ChunkHeaderIsParsedAndEncodedBack) {
    // Kind, flags, codec and a reserved zero, then the capture time as eight bytes, highest first:
    // 0, 0, 1, 2, 3, 4, 5, 6 read as 0x010203040506. The payload starts at byte 12.
    const QByteArray msg =
        bytes({1, 1, 1, 0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0, 0, 0, 1, 0x67});
    const auto c = parseChunk(msg);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->kind, Kind::Video);
    EXPECT_TRUE(c->key);
    EXPECT_EQ(c->codec, Codec::H264);
    EXPECT_EQ(c->captureUs, 0x010203040506ull);
    EXPECT_EQ(c->payload, bytes({0, 0, 0, 1, 0x67}));
    // Encoding must give back the same 17 bytes, so a change to the layout has to be made in
    // parser and encoder alike.
    EXPECT_EQ(encodeChunk(*c), msg);
}

TEST(ShareWire, BadChunksAreRefused) {
    // The smallest accepted chunk: a video header without the key flag and one payload byte. It
    // has to parse, or the refusals below would prove nothing.
    const QByteArray good = bytes({1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x82});
    ASSERT_TRUE(parseChunk(good));
    struct Case {
        const char* what;
        int at;
        int value;
    };
    const Case cases[] = {
        {"unknown kind", 0, 3},         {"kind 0", 0, 0},
        {"unknown flag", 1, 2},         {"unknown codec", 2, 4},
        {"audio codec on video", 2, 3}, {"reserved byte", 3, 1},
    };
    for (const Case& c : cases) {
        // A fresh copy each time, so exactly one header byte differs from the accepted chunk and
        // that byte alone causes the refusal.
        QByteArray m = good;
        m[c.at] = char(c.value);
        EXPECT_FALSE(parseChunk(m)) << c.what;
    }
    EXPECT_FALSE(parseChunk(good.left(kHeaderBytes))) << "no payload";
    EXPECT_FALSE(parseChunk(QByteArray())) << "empty";
    // Kind and codec must match in both directions: kind 2 with the video codec 2 is refused, and
    // changing only the codec to 3 makes the same bytes valid.
    QByteArray audio = good;
    audio[0] = 2;
    EXPECT_FALSE(parseChunk(audio)) << "video codec on audio";
    audio[2] = 3;
    EXPECT_TRUE(parseChunk(audio)) << "Opus audio";
}

TEST(ShareWire, TextMessages) {
    struct Case {
        const char* text;
        TextType type;
    };
    // The password may be absent, but if present it must be a string; a hello also needs a string
    // name and a known video codec.
    const Case cases[] = {
        {R"({"type":"ping"})", TextType::Ping},
        {R"({"type":"hello","name":"Ann","password":"12","codec":"h264"})", TextType::Hello},
        {R"({"type":"hello","name":"Ann","codec":"vp9"})", TextType::Hello},
        {R"({"type":"hello","name":"Ann","codec":"av1"})", TextType::Invalid},
        {R"({"type":"hello","name":1,"codec":"h264"})", TextType::Invalid},
        {R"({"type":"hello","name":"Ann","password":5,"codec":"h264"})", TextType::Invalid},
        {R"({"type":"hello","codec":"h264"})", TextType::Invalid},
        {R"({"type":"check","password":"12"})", TextType::Check},
        {R"({"type":"check"})", TextType::Check},
        {R"({"type":"check","password":12})", TextType::Invalid},
        {R"({"type":"other"})", TextType::Invalid},
        {R"(["ping"])", TextType::Invalid},
        {R"({"type":"ping")", TextType::Invalid},
        {"", TextType::Invalid},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseText(QString::fromUtf8(c.text)).type, c.type) << c.text;
    // The control character inside the name and the spaces around it are removed, leaving "Ann".
    const TextMessage m = parseText(QStringLiteral(
        "{\"type\":\"hello\",\"name\":\" A\\u0007nn \",\"password\":\"12\",\"codec\":\"vp9\"}"));
    EXPECT_EQ(m.hello.name, QStringLiteral("Ann"));
    EXPECT_EQ(m.hello.password, QStringLiteral("12"));
    EXPECT_EQ(m.hello.codec, Codec::Vp9);
    // One character over the limit refuses the whole message; the name is not cut to fit.
    const QString longName(kMaxNameChars + 1, QLatin1Char('a'));
    EXPECT_EQ(
        parseText(
            QStringLiteral("{\"type\":\"hello\",\"name\":\"%1\",\"codec\":\"h264\"}").arg(longName))
            .type,
        TextType::Invalid);
    EXPECT_EQ(parseText(QStringLiteral("{\"type\":\"check\",\"password\":\"%1\"}")
                            .arg(QString(kMaxPasswordChars + 1, QLatin1Char('1'))))
                  .type,
              TextType::Invalid);
    // A check's password arrives in the hello field as well, with its dash untouched by the
    // parser.
    EXPECT_EQ(parseText(QStringLiteral(R"({"type":"check","password":"1-2"})")).hello.password,
              QStringLiteral("1-2"));
    EXPECT_EQ(passwordText(), QStringLiteral(R"({"type":"password"})"));
    EXPECT_EQ(passwordText(27), QStringLiteral(R"({"type":"password","lockedSeconds":27})"));
    // JSON allows leading spaces, so only the length makes this otherwise valid ping invalid.
    EXPECT_EQ(parseText(QString(kMaxTextBytes + 1, QLatin1Char(' ')) +
                        QStringLiteral("{\"type\":\"ping\"}"))
                  .type,
              TextType::Invalid);
}

TEST(ShareRequest, HeadKinds) {
    struct Case {
        const char* head;
        RequestHead::State state;
        // Compared only for Page and WebSocket; the query is not part of it, so "/?auto=1" gives
        // "/".
        const char* path;
    };
    const Case cases[] = {
        {"GET /?auto=1 HTTP/1.1\r\nHost: x\r\n\r\n", RequestHead::Page, "/"},
        {"GET /share.js HTTP/1.1\r\n\r\n", RequestHead::Page, "/share.js"},
        {"GET /share HTTP/1.1\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n\r\n",
         RequestHead::WebSocket, "/share"},
        {"GET / HTTP/1.1\r\nHost: x\r\n", RequestHead::Incomplete, ""},
        {"POST / HTTP/1.1\r\n\r\n", RequestHead::Bad, ""},
        {"GET x HTTP/1.1\r\n\r\n", RequestHead::Bad, ""},
        {"GET / SIP/2.0\r\n\r\n", RequestHead::Bad, ""},
        {"\r\n\r\n", RequestHead::Bad, ""},
    };
    for (const Case& c : cases) {
        const RequestHead h = parseRequestHead(QByteArray(c.head));
        EXPECT_EQ(h.state, c.state) << c.head;
        if (c.state == RequestHead::Page || c.state == RequestHead::WebSocket) {
            EXPECT_EQ(h.path, QByteArray(c.path)) << c.head;
        }
    }
    // A head that reaches the limit without its blank line is Bad, no longer Incomplete, so
    // waiting for more bytes ends there.
    EXPECT_EQ(parseRequestHead(QByteArray(kMaxRequestHead, 'a')).state, RequestHead::Bad);
}

TEST(ShareRequest, OnlyThePageFilesAreServed) {
    EXPECT_TRUE(pageResponse("/").startsWith("HTTP/1.1 200 OK\r\nContent-Type: text/html"));
    EXPECT_TRUE(
        pageResponse("/share.js").startsWith("HTTP/1.1 200 OK\r\nContent-Type: text/javascript"));
    // Paths must match exactly: a served name behind another folder or "..", or followed by a
    // slash, gets a 404.
    for (const char* p : {"/../share.js", "/share/share.js", "/etc/passwd", "/share.html/"})
        EXPECT_TRUE(pageResponse(p).startsWith("HTTP/1.1 404")) << p;
}
