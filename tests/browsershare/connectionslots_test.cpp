// The share port's connection caps: handshakes and open connections counted apart,
// the oldest unfinished handshake of an address, a /64 or the port dropped first,
// every slot back on release.
#include <gtest/gtest.h>

#include "browsershare/connectionslots.h"

namespace {
const ConnectionSlots::Limits kLimits{2, 3, 4, 2, 3};
const QString kA = QStringLiteral("10.0.0.1");
const QString kB = QStringLiteral("10.0.0.2");
const QString kNet = QStringLiteral("fd00::/64");

TEST(ConnectionSlots, OldestHandshakeGoesFirstPerAddressGroupAndInAll) {
    struct Case {
        const char* name;
        std::vector<std::pair<QString, QString>> before;  // address, group of ids 1..n
        QString address, group;
        std::vector<quint64> dropped;
    };
    const std::vector<Case> cases = {
        {"room left", {{kA, kA}}, kA, kA, {}},
        {"address full", {{kA, kA}, {kB, kB}, {kA, kA}}, kA, kA, {1}},
        {"group full",
         {{QStringLiteral("fd00::1"), kNet},
          {QStringLiteral("fd00::2"), kNet},
          {QStringLiteral("fd00::3"), kNet}},
         QStringLiteral("fd00::4"),
         kNet,
         {1}},
        {"port full",
         {{kA, kA},
          {kB, kB},
          {QStringLiteral("10.0.0.3"), QStringLiteral("10.0.0.3")},
          {QStringLiteral("10.0.0.4"), QStringLiteral("10.0.0.4")}},
         QStringLiteral("10.0.0.5"),
         QStringLiteral("10.0.0.5"),
         {1}},
    };
    for (const Case& c : cases) {
        ConnectionSlots caps(kLimits);
        quint64 id = 1;
        for (const auto& [address, group] : c.before)
            EXPECT_TRUE(caps.beginHandshake(id++, address, group).empty()) << c.name;
        EXPECT_EQ(caps.beginHandshake(id, c.address, c.group), c.dropped) << c.name;
        EXPECT_EQ(caps.handshakes(), int(c.before.size() + 1 - c.dropped.size())) << c.name;
    }
}

TEST(ConnectionSlots, OpenConnectionsAreCappedApartAndEveryEndGivesItsSlotBack) {
    ConnectionSlots caps(kLimits);
    for (quint64 id = 1; id <= 3; ++id)
        caps.beginHandshake(id, kA, kA);  // the third drops the first
    EXPECT_FALSE(caps.finishHandshake(1));
    EXPECT_TRUE(caps.finishHandshake(2));
    EXPECT_TRUE(caps.finishHandshake(3));
    caps.beginHandshake(4, kA, kA);
    EXPECT_FALSE(caps.finishHandshake(4));  // two open from this address already
    EXPECT_EQ(caps.openOf(kA), 2);
    caps.release(2);
    caps.release(2);  // any number of times
    EXPECT_EQ(caps.openOf(kA), 1);
    caps.beginHandshake(5, kA, kA);
    EXPECT_TRUE(caps.finishHandshake(5));
    for (quint64 id = 1; id <= 5; ++id)
        caps.release(id);
    EXPECT_EQ(caps.open(), 0);
    EXPECT_EQ(caps.handshakes(), 0);
}
}  // namespace
