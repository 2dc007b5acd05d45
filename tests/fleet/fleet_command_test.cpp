// The command parser: what is carried out and what is refused, with the reason.
#include <gtest/gtest.h>

#include "fleet/fleetcommand.h"

namespace {
// A fixed time handed to the parser keeps the expiry rows independent of the clock. The "no id"
// row spells out kNow + 60000 by hand, so it must change together with this value.
constexpr qint64 kNow = 1767500000000;

// The body is pasted straight after the expiry number, so it has to begin with a comma; the
// closing brace is added here. Passing ,"action":"stop_all" yields
// {"id":"c1","expires":1767500060000,"action":"stop_all"}.
QByteArray cmd(const char* body, qint64 expires = kNow + 60000) {
    return QByteArray("{\"id\":\"c1\",\"expires\":") + QByteArray::number(expires) + body + '}';
}

struct Case {
    const char* name;
    QByteArray payload;
    const char* error;  // "" when accepted
};

TEST(FleetCommand, AcceptsAndRefuses) {
    // Each refused row breaks one rule and keeps the rest valid, so the reason can only come from
    // that rule. "expired" lies 1 ms before kNow and "far" two days after it, while the accepted
    // rows use one minute. The "duration" row has no level and still gets the duration reason, so
    // leaving the level out is not refused first.
    const Case cases[] = {
        {"message",
         cmd(",\"action\":\"message\",\"text\":\"Hi\",\"level\":\"warning\",\"duration\":30"), ""},
        {"stop", cmd(",\"action\":\"stop_all\""), ""},
        {"set", cmd(",\"action\":\"set\",\"settings\":{\"name\":\"A1\",\"multi_screen\":true}"),
         ""},
        {"random", cmd(",\"action\":\"set\",\"settings\":{\"password\":{\"random\":true}}"), ""},
        {"expired", cmd(",\"action\":\"stop_all\"", kNow - 1), "expired"},
        {"far", cmd(",\"action\":\"stop_all\"", kNow + 2 * 86400000LL), "expiry too far ahead"},
        {"no expiry", "{\"id\":\"c1\",\"action\":\"stop_all\"}", "no expiry"},
        {"no id", "{\"expires\":1767500060000,\"action\":\"stop_all\"}", "no id"},
        {"not json", "{\"id\":", "not a JSON object"},
        {"array", "[1,2]", "not a JSON object"},
        {"unknown", cmd(",\"action\":\"format_disk\""), "unknown action"},
        {"level", cmd(",\"action\":\"message\",\"text\":\"x\",\"level\":\"loud\",\"duration\":5"),
         "unknown level"},
        {"duration", cmd(",\"action\":\"message\",\"text\":\"x\",\"duration\":0"),
         "duration must be 1 to 86400 seconds"},
        {"setting", cmd(",\"action\":\"set\",\"settings\":{\"fleet_broker\":\"mqtt://x\"}"),
         "unknown setting fleet_broker"},
        {"type", cmd(",\"action\":\"set\",\"settings\":{\"multi_screen\":\"yes\"}"),
         "multi_screen must be true or false"},
        {"welcome", cmd(",\"action\":\"set\",\"settings\":{\"welcome_screen\":false}"), ""},
        {"welcome text", cmd(",\"action\":\"set\",\"settings\":{\"welcome_screen\":\"off\"}"),
         "welcome_screen must be true or false"},
        {"large",
         cmd((",\"action\":\"stop_all\",\"pad\":\"" + QByteArray(9000, 'x') + "\"").constData()),
         "too large"},
    };
    for (const Case& c : cases) {
        const fleet::Command parsed = fleet::parseCommand(c.payload, kNow);
        // The whole text is compared, so rewording a reason in the parser breaks this table.
        EXPECT_EQ(parsed.error.toStdString(), c.error) << c.name;
        // A refused command must carry Action::None and an accepted one a real action, so callers
        // may test either.
        EXPECT_EQ(parsed.ok(), parsed.action != fleet::Action::None) << c.name;
    }
}

TEST(FleetCommand, KeepsTheFields) {
    const fleet::Command m =
        fleet::parseCommand(cmd(",\"action\":\"message\",\"text\":\"Fire "
                                "drill\",\"level\":\"emergency\",\"duration\":90"),
                            kNow);
    // The fields are worth checking just for an accepted command, so a refusal ends the test here.
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m.id, QStringLiteral("c1"));
    EXPECT_EQ(m.level, fleet::Level::Emergency);
    EXPECT_EQ(m.durationSeconds, 90);
    EXPECT_EQ(m.text, QStringLiteral("Fire drill"));
    const fleet::Command s = fleet::parseCommand(
        cmd(",\"action\":\"set\",\"settings\":{\"password\":{\"random\":true},\"name\":\"B2\"}"),
        kNow);
    ASSERT_TRUE(s.ok());
    EXPECT_TRUE(s.randomPassword);
    // The random request turns into the flag and is taken out of the settings, so code that
    // applies them never meets an object where a password text belongs; name stays as an ordinary
    // setting.
    EXPECT_FALSE(s.settings.contains(QStringLiteral("password")));
    EXPECT_EQ(s.settings.value(QStringLiteral("name")).toString(), QStringLiteral("B2"));
}
}  // namespace
