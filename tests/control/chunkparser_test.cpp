#include <gtest/gtest.h>

#include "control/chunkparser.h"

namespace {
using Pairs = QMap<QString, QString>;

QString S(const char* text) { return QString::fromUtf8(text); }

struct Case {
    const char* name;
    QByteArray chunk;
    Pairs expected;
};

TEST(ChunkParser, KeywordListHas48EntriesWithOneRepeat) {
    const QStringList& list = control::keywords();
    ASSERT_EQ(list.size(), 48);
    EXPECT_EQ(list.count(S("STARTAPPEVNET")), 2);
    EXPECT_EQ(list.first(), S("MediaControl"));
    EXPECT_EQ(list.last(), S("OpenImages"));
    EXPECT_TRUE(control::isKeyword(S("HeartBeat")));
    EXPECT_FALSE(control::isKeyword(S("heartbeat")));  // case-sensitive
}

TEST(ChunkParser, Table) {
    const Case cases[] = {
        {"single keyword", "HeartBeat", {{S("HeartBeat"), S("")}}},
        {"folded blanks", "  setServerName   My    Room  ", {{S("setServerName"), S("My Room ")}}},
        {"tabs and line ends",
         "IsHavePassWord\r\n\r\n\tHeartBeat\t",
         {{S("IsHavePassWord"), S("")}, {S("HeartBeat"), S("")}}},
        {"words before the first keyword dropped",
         "junk more auth a 8080 b",
         {{S("auth"), S("a 8080 b ")}}},
        {"later pair of the same keyword wins",
         "KEYEVENT 3 KEYEVENT 4",
         {{S("KEYEVENT"), S("4 ")}}},
        // The suffix closes the pair; neither the end of the chunk nor the next
        // keyword stores it again empty.
        {"keyword suffix closes the pair",
         "CONTENT 0 x helloCONTENT",
         {{S("CONTENT"), S("0 x hello")}}},
        {"closed pair survives the next keyword",
         "CONTENT abcCONTENT HeartBeat",
         {{S("CONTENT"), S("abc")}, {S("HeartBeat"), S("")}}},
        {"suffix word alone", "HeartBeat xHeartBeat tail", {{S("HeartBeat"), S("tail ")}}},
        {"two keywords",
         "getServerName CHECKPASSWORD 12",
         {{S("getServerName"), S("")}, {S("CHECKPASSWORD"), S("12 ")}}},
        {"no keyword at all", "hello world", {}},
        {"empty", "", {}},
        {"only blanks", " \r\n\t ", {}},
        {"invalid UTF-8 before a keyword",
         QByteArray("\xff\xfe\x80 IsHavePassWord"),
         {{S("IsHavePassWord"), S("")}}},
        {"keyword glued to text is no keyword", "xIsHavePassWord", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(control::parseChunk(c.chunk), c.expected) << c.name;
    }
}

TEST(ChunkParser, OrderIsByUtf16CodeUnits) {
    const Pairs pairs =
        control::parseChunk("getServerName Openfile x OpenImages y CHECKPASSWORD 1");
    QStringList order = pairs.keys();
    EXPECT_EQ(order, (QStringList{S("CHECKPASSWORD"), S("OpenImages"), S("Openfile"),
                                  S("getServerName")}));
}

TEST(ChunkParser, MegabyteLineIsOneArgument) {
    QByteArray chunk = "setServerName " + QByteArray(1 << 20, 'a');
    const Pairs pairs = control::parseChunk(chunk);
    ASSERT_EQ(pairs.size(), 1);
    EXPECT_EQ(pairs.value(S("setServerName")).size(), (1 << 20) + 1);
}
}  // namespace
