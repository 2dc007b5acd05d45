#include <gtest/gtest.h>

#include "platform/networkprobe.h"

namespace {
using Adapter = NetworkProbe::Adapter;

Adapter wired(const char* ip, bool unusable = false) {
    Adapter a;
    a.name = QStringLiteral("eth");
    a.wired = true;
    a.unusable = unusable;
    a.ipv4 = QString::fromLatin1(ip);
    return a;
}

Adapter wireless(const char* ip) {
    Adapter a;
    a.name = QStringLiteral("wlan");
    a.wireless = true;
    a.ipv4 = QString::fromLatin1(ip);
    return a;
}

TEST(NetworkProbe, Classify) {
    const struct {
        const char* name;
        QList<Adapter> adapters;
        int kind;
        const char* address;
    } cases[] = {
        {"nothing", {}, NetworkProbe::None, ""},
        {"wired wins over wireless",
         {wireless("10.0.0.5"), wired("192.168.1.2")},
         NetworkProbe::Wired,
         "192.168.1.2"},
        {"first wired ends the scan",
         {wired("192.168.1.2"), wired("192.168.1.3")},
         NetworkProbe::Wired,
         "192.168.1.2"},
        {"wired without address does not count",
         {wired(""), wireless("10.0.0.5")},
         NetworkProbe::WirelessOnly,
         "10.0.0.5"},
        {"0.0.0.0 and loopback do not count",
         {wired("0.0.0.0"), wired("127.0.0.1")},
         NetworkProbe::None,
         ""},
        {"last wireless wins",
         {wireless("10.0.0.5"), wireless("10.0.0.6")},
         NetworkProbe::WirelessOnly,
         "10.0.0.6"},
        {"virtual, USB or Bluetooth adapters are skipped",
         {wired("172.17.0.1", true)},
         NetworkProbe::None,
         ""},
    };
    for (const auto& c : cases) {
        NetworkProbe::Result r = NetworkProbe::classify(c.adapters);
        EXPECT_EQ(r.kind, c.kind) << c.name;
        EXPECT_EQ(r.address, QString::fromLatin1(c.address)) << c.name;
    }
}

TEST(NetworkProbe, LoopbackIsNoAdapter) {
    for (const Adapter& a : NetworkProbe::scan())
        EXPECT_NE(a.ipv4, QStringLiteral("127.0.0.1"));
}
}  // namespace
