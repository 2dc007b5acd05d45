/*
 * Checks how PeerId turns an address text into one identity and what it derives from that. The
 * table runs accepted spellings through fromText and compares the normal text, the network key and
 * the IPv4 and loopback flags. The other tests compare peers with each other and feed in texts
 * that must give a null peer.
 */
#include "app/peerid.h"

#include <gtest/gtest.h>

namespace {
struct Row {
    const char* given;
    const char* text;     // whole address, as keys and logs show it
    const char* network;  // what rotation inside one network shares
    bool ipv4;
    bool loopback;
};

// An IPv4 network key is the whole address; an IPv6 key keeps the first four groups and any scope.
// So fd77::1:2:3:4 gives fd77::/64, while fd77:0:0:1::5 keeps its fourth group.
const Row kRows[] = {
    {"10.77.0.5", "10.77.0.5", "10.77.0.5", true, false},
    {"::ffff:10.77.0.5", "10.77.0.5", "10.77.0.5", true, false},
    {"::ffff:127.0.0.1", "127.0.0.1", "127.0.0.1", true, true},
    {"127.0.0.1", "127.0.0.1", "127.0.0.1", true, true},
    {"127.3.2.1", "127.3.2.1", "127.3.2.1", true, true},
    {"128.0.0.1", "128.0.0.1", "128.0.0.1", true, false},
    {"::1", "::1", "::/64", false, true},
    {"::2", "::2", "::/64", false, false},
    // IPv4-compatible: an IPv6 address, not the IPv4 host and never the PC.
    {"::127.0.0.1", "::127.0.0.1", "::/64", false, false},
    {"::10.77.0.5", "::10.77.0.5", "::/64", false, false},
    {"fd77::5", "fd77::5", "fd77::/64", false, false},
    {"fd77::1:2:3:4", "fd77::1:2:3:4", "fd77::/64", false, false},
    {"fd77:0:0:1::5", "fd77:0:0:1::5", "fd77:0:0:1::/64", false, false},
    {"[fd77::9]", "fd77::9", "fd77::/64", false, false},
    {"fe80::1%eth0", "fe80::1%eth0", "fe80::/64%eth0", false, false},
    {"fe80::1%eth1", "fe80::1%eth1", "fe80::/64%eth1", false, false},
    {"2001:db8:aa:bb:1:2:3:4", "2001:db8:aa:bb:1:2:3:4", "2001:db8:aa:bb::/64", false, false},
};

TEST(PeerId, Table) {
    for (const Row& row : kRows) {
        const PeerId peer = PeerId::fromText(QString::fromLatin1(row.given));
        SCOPED_TRACE(row.given);
        // A null peer ends the whole table here, so later rows are not run.
        ASSERT_FALSE(peer.isNull());
        EXPECT_EQ(peer.text().toStdString(), row.text);
        EXPECT_EQ(peer.networkKey().toStdString(), row.network);
        EXPECT_EQ(peer.isIPv4(), row.ipv4);
        EXPECT_EQ(peer.isLoopback(), row.loopback);
    }
}

TEST(PeerId, MappedAndPlainIPv4AreOnePeer) {
    EXPECT_EQ(PeerId::fromText(QStringLiteral("::ffff:10.0.0.7")),
              PeerId(QHostAddress(QStringLiteral("10.0.0.7"))));
    EXPECT_NE(PeerId::fromText(QStringLiteral("::10.0.0.7")),
              PeerId::fromText(QStringLiteral("10.0.0.7")));
    // The scope is part of the identity: the same link-local address on two interfaces can be two
    // machines.
    EXPECT_NE(PeerId::fromText(QStringLiteral("fe80::1%eth0")),
              PeerId::fromText(QStringLiteral("fe80::1%eth1")));
}

TEST(PeerId, NonsenseIsNull) {
    for (const char* text : {"", "localhost", "10.0.0", "10.1", "010.0.0.1", "1:2:3", "::1::2"}) {
        const PeerId peer = PeerId::fromText(QString::fromLatin1(text));
        EXPECT_TRUE(peer.isNull()) << text;
        EXPECT_FALSE(peer.isLoopback()) << text;
    }
}
}  // namespace
