// The moderator interface's request parser, its sessions, its origin check and its
// access rule without a password.
#include <gtest/gtest.h>

#include <vector>

#include <QTemporaryDir>

#include "app/settings.h"
#include "control/passwordattempts.h"
#include "moderation/moderatorapi.h"
#include "moderation/moderatorrequest.h"
#include "moderation/moderatorsessions.h"

using namespace moderation;

// Literal HTTP bytes go through parseRequest and come out as a Request whose fields the first
// tests compare, beside the small path, body and origin checks, which keep no state. The session
// tests instead drive one Sessions object through a variable that stands for the clock, so the
// order of their steps matters: each step builds on the sessions and the time left by the one
// before. The last test joins both halves, sending parsed requests to ModeratorApi::handle and
// carrying the token of a login reply into the next request.
TEST(ModeratorRequest, ParsesHeadersCookieAndBody) {
    const QByteArray data =
        "POST /api/stop?x=1 HTTP/1.1\r\nHost: 10.0.0.5:52443\r\nOrigin: https://10.0.0.5:52443\r\n"
        "Sec-Fetch-Site: same-origin\r\nCookie: a=b; tavora_moderator=abc123; c=d\r\n"
        "Content-Length: 16\r\n\r\n{\"sender\":\"x y\"}extra";
    const Request r = parseRequest(data);
    ASSERT_EQ(r.state, Request::Complete);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/api/stop");
    EXPECT_EQ(r.host, "10.0.0.5:52443");
    EXPECT_EQ(r.origin, "https://10.0.0.5:52443");
    EXPECT_EQ(r.fetchSite, "same-origin");
    EXPECT_EQ(r.cookie, "abc123");
    EXPECT_EQ(r.body, "{\"sender\":\"x y\"}");
    // The length covers the head and the 16 body bytes that Content-Length declares; the 5 bytes
    // of "extra" after them are left out of both length and body.
    EXPECT_EQ(r.length, data.size() - 5);
    EXPECT_EQ(jsonBody(r.body)->value(QStringLiteral("sender")).toString(), QStringLiteral("x y"));
}

TEST(ModeratorRequest, IncompleteAndBadRequests) {
    struct Case {
        QByteArray data;
        Request::State state;
    };
    // One byte over the limit and sent in full, so the size alone makes that request Bad, not
    // missing bytes.
    const QByteArray big(kMaxBody + 1, 'x');
    // Incomplete means more bytes could still finish the request: no blank line yet, or 2 of 10
    // body bytes. Bad is final, even for two Content-Length headers that agree. The last row has
    // no line end at all, yet is Bad because it is already longer than kMaxHead; otherwise a
    // reader would wait on it without limit.
    const Case cases[] = {
        {"GET /api/state HTTP/1.1\r\nHost: h\r\n", Request::Incomplete},
        {"POST /api/login HTTP/1.1\r\nContent-Length: 10\r\n\r\n{}", Request::Incomplete},
        {"PUT /api/login HTTP/1.1\r\n\r\n", Request::Bad},
        {"POST api/login HTTP/1.1\r\n\r\n", Request::Bad},
        {"POST /api/login HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", Request::Bad},
        {"POST /api/login HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\n{}",
         Request::Bad},
        {"POST /api/login HTTP/1.1\r\nContent-Length: -1\r\n\r\n", Request::Bad},
        {"POST /api/login HTTP/1.1\r\nContent-Length: " + QByteArray::number(kMaxBody + 1) +
             "\r\n\r\n" + big,
         Request::Bad},
        {"GET /api/state HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", Request::Bad},
        {"GET /api/state HTTP/1.1\r\nno colon\r\n\r\n", Request::Bad},
        {"GET /" + QByteArray(kMaxHead, 'a'), Request::Bad},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseRequest(c.data).state, c.state) << c.data.left(80).constData();
}

TEST(ModeratorRequest, OnlyJsonObjectsAreBodies) {
    EXPECT_TRUE(jsonBody(""));
    EXPECT_TRUE(jsonBody("{\"on\":true}"));
    // Parsing as JSON is not enough: an array and null are refused too, since fields are looked up
    // by name in the result.
    EXPECT_FALSE(jsonBody("[1]"));
    EXPECT_FALSE(jsonBody("{\"on\":"));
    EXPECT_FALSE(jsonBody("null"));
}

TEST(ModeratorRequest, PathsOfTheModerator) {
    EXPECT_TRUE(ownsPath("/moderate"));
    EXPECT_TRUE(ownsPath("/api/state"));
    EXPECT_FALSE(ownsPath("/"));
    EXPECT_FALSE(ownsPath("/share.js"));
    EXPECT_EQ(peekPath("GET /api/live?x HTTP/1.1\r\n"), "/api/live");
    // Without the space that ends it, a path may still grow ("/api/li" into "/api/live"), so none
    // is reported yet.
    EXPECT_EQ(peekPath("GET /api/li"), "");
}

TEST(ModeratorRequest, OnlyThisPortsOwnPageIsSameSite) {
    struct Case {
        const char* origin;
        const char* host;
        const char* fetchSite;
        bool same;
    };
    // Scheme, host and port must all agree, and a matching origin does not outweigh a fetchSite of
    // "cross-site" or "same-site".
    const Case cases[] = {
        {"https://10.0.0.5:52443", "10.0.0.5:52443", "", true},
        {"https://10.0.0.5:52443", "10.0.0.5:52443", "same-origin", true},
        {"https://10.0.0.5:52443", "10.0.0.5:52443", "cross-site", false},
        {"https://10.0.0.5:52443", "10.0.0.5:52443", "same-site", false},
        {"https://evil.example", "10.0.0.5:52443", "", false},
        {"http://10.0.0.5:52443", "10.0.0.5:52443", "", false},
        {"https://10.0.0.5:443", "10.0.0.5:52443", "", false},
        {"https://10.0.0.5:52443", "10.0.0.6:52443", "", false},
        {"", "10.0.0.5:52443", "", false},
        {"null", "10.0.0.5:52443", "", false},
        {"https://10.0.0.5:52443", "", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sameSite(c.origin, c.host, c.fetchSite, 52443), c.same)
            << c.origin << " " << c.host;
}

TEST(ModeratorSessions, IdleExpiryPasswordChangeLogoutAndCap) {
    qint64 now = 0;
    // The lambda holds now by reference, so assigning to it moves the sessions' time. 1000 is the
    // idle limit in the same unit.
    Sessions sessions([&now] { return now; }, 1000);
    const QByteArray a = sessions.open(QStringLiteral("1234"), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(a.size(), 64);
    EXPECT_TRUE(sessions.check(a, QStringLiteral("1234")));
    EXPECT_FALSE(sessions.check("", QStringLiteral("1234")));
    EXPECT_FALSE(sessions.check("00", QStringLiteral("1234")));
    now = 900;
    EXPECT_TRUE(sessions.check(a, QStringLiteral("1234")));  // refreshed at 900
    now = 1800;
    EXPECT_TRUE(sessions.valid(a, QStringLiteral("1234")));  // does not refresh
    // 1901 is 1001 after the refresh at 900, just over the limit. Had valid() refreshed at 1800,
    // only 101 would have passed and the session would still be alive.
    now = 1901;
    EXPECT_FALSE(sessions.check(a, QStringLiteral("1234")));  // idle too long: gone
    EXPECT_FALSE(sessions.check(a, QStringLiteral("1234")));
    const QByteArray b = sessions.open(QStringLiteral("1234"), QStringLiteral("10.0.0.1"));
    EXPECT_FALSE(sessions.check(b, QStringLiteral("5678")));  // the password changed: gone
    // The right password does not bring it back: the failed check removed the session rather than
    // just refusing it.
    EXPECT_FALSE(sessions.check(b, QStringLiteral("1234")));
    const QByteArray c = sessions.open(QString(), QStringLiteral("10.0.0.1"));
    // Neither time nor password changes here, so only close() can explain the refusal below.
    sessions.close(c);
    EXPECT_FALSE(sessions.check(c, QString()));
}

// Logging in again and again never pushes out the moderator of another address: one
// address pushes out only its own oldest, and when all are taken by others, it waits.
TEST(ModeratorSessions, CapPerAddressAndNoPushingOutOthers) {
    qint64 now = 0;
    Sessions sessions([&now] { return now; }, 100000);
    const QString pw = QStringLiteral("k7m3p9x2qa");
    const QByteArray teacher = sessions.open(pw, QStringLiteral("fd77::5"));
    std::vector<QByteArray> own;
    for (int i = 0; i < 10; ++i) {
        // A tick per login gives each session its own time, so which is the oldest is never in
        // doubt. Both loops add only 50, far below the idle limit of 100000.
        ++now;
        own.push_back(sessions.open(pw, QStringLiteral("fd77::66")));
    }
    EXPECT_EQ(sessions.count(), 1 + Sessions::kMaxSessionsPerAddress);
    EXPECT_TRUE(sessions.valid(teacher, pw));
    EXPECT_FALSE(sessions.valid(own[0], pw));  // its own oldest went
    EXPECT_TRUE(sessions.valid(own.back(), pw));
    int refused = 0;
    for (int i = 0; i < 40; ++i) {
        ++now;
        // Each login comes from a new address with no session of its own to give up, so a full
        // table answers with an empty token.
        if (sessions.open(pw, QStringLiteral("fd77::1:%1").arg(i)).isEmpty()) ++refused;
    }
    EXPECT_EQ(sessions.count(), Sessions::kMaxSessions);
    // The free places are the total less the teacher's and the first loop's sessions. With caps
    // of, say, 20 and 4, 15 of the 40 get in and 25 are refused.
    EXPECT_EQ(refused, 40 - (Sessions::kMaxSessions - 1 - Sessions::kMaxSessionsPerAddress));
    EXPECT_TRUE(sessions.valid(teacher, pw));
    // An address that holds one may still log in again (its own oldest makes room).
    EXPECT_FALSE(sessions.open(pw, QStringLiteral("fd77::5")).isEmpty());
    EXPECT_FALSE(sessions.valid(teacher, pw));
    // Sessions that ended (idle, or of an old password) make room first.
    now += 200000;
    EXPECT_FALSE(sessions.open(pw, QStringLiteral("fd77::99")).isEmpty());
    // All earlier sessions are idle past the limit, and one open() clears them all, not just the
    // one place it needs.
    EXPECT_EQ(sessions.count(), 1);
}

namespace {
// The interface itself for a request from `ip`, with settings in a folder of the test's own.
QByteArray ask(ModeratorApi& api, const QByteArray& raw, const QString& ip) {
    const Request r = parseRequest(raw);
    // EXPECT, because ASSERT returns without a value and cannot be used in a function that returns
    // one.
    EXPECT_EQ(r.state, Request::Complete);
    return api.handle(r, ip, 52443);
}
}  // namespace

TEST(ModeratorApi, WithoutAPasswordOnlyThePcItselfMayLogIn) {
    QTemporaryDir home;
    // Set before the first settings call, so that the password is written to the temporary folder.
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    settings::setDevicePassword(QString());
    // Declared before the api, which keeps its address, so that it is destroyed after it.
    PasswordAttempts attempts([] { return qint64(0); });
    ModeratorApi api(&attempts);
    // Origin and Host agree with the port that ask() passes, so the origin check is met and the
    // sender's address decides the answer.
    const QByteArray login =
        "POST /api/login HTTP/1.1\r\nHost: 10.0.0.5:52443\r\nOrigin: https://10.0.0.5:52443\r\n"
        "Content-Length: 2\r\n\r\n{}";
    const QByteArray away = ask(api, login, QStringLiteral("10.0.0.9"));
    EXPECT_TRUE(away.startsWith("HTTP/1.1 403 ")) << away.constData();
    EXPECT_TRUE(away.contains("no-password"));
    EXPECT_FALSE(away.contains("Set-Cookie"));
    const QByteArray here = ask(api, login, QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(here.startsWith("HTTP/1.1 200 ")) << here.constData();
    const qsizetype at = here.indexOf("tavora_moderator=");
    ASSERT_GE(at, 0);
    // 17 is the length of "tavora_moderator=", and 64 that of a token, as the session test checks.
    const QByteArray token = here.mid(at + 17, 64);
    const QByteArray state =
        "GET /api/state HTTP/1.1\r\nHost: 10.0.0.5:52443\r\nCookie: "
        "tavora_moderator=" +
        token + "\r\n\r\n";
    // Shows that the token works, so the refusal that follows comes from the address alone.
    EXPECT_TRUE(ask(api, state, QStringLiteral("127.0.0.1")).startsWith("HTTP/1.1 200 "));
    // The same session from another machine is refused while no password is set.
    EXPECT_TRUE(ask(api, state, QStringLiteral("10.0.0.9")).startsWith("HTTP/1.1 403 "));
}
