// What the console makes of the broker's messages: which topics are a room's, and how the
// retained reports, events and clears build and shrink the fleet.
#include <gtest/gtest.h>

#include "fleetconsole/roomtable.h"

namespace {
// The last level becomes the kind and the levels between the prefix and it the id, so
// "tavora/a/b/r1/state" gives "a/b/r1" and "state". "tavora/state" has no level left for an id and
// is refused.
TEST(ConsoleRooms, Topics) {
    struct Case {
        const char* topic;
        bool room;
        const char* id;
        const char* kind;
    } cases[] = {
        {"tavora/a/b/r1/state", true, "a/b/r1", "state"},
        {"tavora/r1/online", true, "r1", "online"},
        {"tavora/a/r1/cmd", false, "", ""},
        {"tavora/all/cmd", false, "", ""},
        {"tavora/all/reply", false, "", ""},
        {"other/a/r1/state", false, "", ""},
        {"tavora/state", false, "", ""},
    };
    for (const Case& c : cases) {
        QString id, kind;
        EXPECT_EQ(console::splitTopic(c.topic, &id, &kind), c.room) << c.topic;
        if (c.room) {
            EXPECT_EQ(id.toStdString(), c.id);
            EXPECT_EQ(kind.toStdString(), c.kind);
        }
    }
}

TEST(ConsoleRooms, BuildsAndClears) {
    console::RoomTable t;
    int shares = 0;
    t.onShareStarted = [&shares](const QString&, qint64) { ++shares; };
    // An event alone creates no room: the size of 2 further down counts just a/r1 and b/r2, and
    // this share_started never reaches the counter.
    EXPECT_TRUE(
        t.take("tavora/a/r9/events", R"({"kind":"share_started"})", 1).isEmpty());  // unknown room
    t.take("tavora/a/r1/online", "true", 1);
    // The shown sender makes the room count as sharing, and cpu 95 is what raises the "busy"
    // alert.
    t.take("tavora/a/r1/state", R"({"name":"One","senders":[{"shown":true}],"cpu":95})", 2);
    t.take("tavora/b/r2/online", "false", 3);
    t.take("tavora/a/r1/events", R"({"kind":"share_started"})", 4);
    ASSERT_EQ(t.size(), 2);
    EXPECT_EQ(shares, 1);
    const QJsonObject one = t.list(QStringLiteral("a")).at(0).toObject();
    EXPECT_EQ(one.value(QStringLiteral("name")).toString(), QStringLiteral("One"));
    EXPECT_TRUE(one.value(QStringLiteral("sharing")).toBool());
    EXPECT_EQ(one.value(QStringLiteral("alerts")).toArray().at(0).toString(),
              QStringLiteral("busy"));
    // b/r2 has sent no state, so its alert comes from the online report alone.
    EXPECT_EQ(t.list(QStringLiteral("b"))
                  .at(0)
                  .toObject()
                  .value(QStringLiteral("alerts"))
                  .toArray()
                  .at(0),
              QStringLiteral("offline"));
    // The newline in the pattern pins the whole value; without it 10 would pass as 1.
    EXPECT_TRUE(t.metrics().contains("tavora_rooms_online 1\n"));
    EXPECT_TRUE(t.metrics().contains("tavora_shares_active 1\n"));
    // Replies fill the same list as events, and ten more than the limit must not make it grow past
    // kMaxEvents.
    for (int i = 0; i < console::RoomTable::kMaxEvents + 10; ++i)
        t.take("tavora/a/r1/reply", R"({"id":"x"})", 5);
    EXPECT_EQ(int(t.room(QStringLiteral("a/r1"))->events.size()), console::RoomTable::kMaxEvents);
    t.take("tavora/b/r2/state", "", 6);  // cleared retained report
    EXPECT_EQ(t.size(), 1);
    // "a/r" is a textual prefix of "a/r1", so plain prefix matching would wrongly list that room.
    EXPECT_TRUE(t.list(QStringLiteral("a/r")).isEmpty());  // a group is whole levels
}
}  // namespace
