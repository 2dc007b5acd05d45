// The builder of the URLs senders name: what comes out for well-behaved senders, and
// that no path, port word or whole URL from a sender reaches another host or scheme.
#include <gtest/gtest.h>

#include "control/peerurl.h"
#include "presentation/utils/fetchpolicy.h"

namespace {
QString S(const char* text) { return QString::fromUtf8(text); }

// A machine with one LAN address; names resolve from a small table.
peerurl::Network testNetwork() {
    peerurl::Network network;
    network.ownAddresses = {QHostAddress(S("192.168.1.10")), QHostAddress(S("127.0.0.1")),
                            QHostAddress(S("::1"))};
    network.resolve = [](const QString& host) -> QList<QHostAddress> {
        if (host == S("media.example")) return {QHostAddress(S("203.0.113.5"))};
        if (host == S("localhost")) return {QHostAddress(S("127.0.0.1"))};
        if (host == S("rebind.example"))
            return {QHostAddress(S("203.0.113.6")), QHostAddress(S("127.0.0.200"))};
        return {};
    };
    return network;
}

QString built(const char* peer, const char* base, const char* path) {
    QString why;
    const QUrl url = peerurl::build(S(peer), S(base), S(path), testNetwork(), &why);
    return url.isEmpty() ? QString() : peerurl::handedOn(url);
}

TEST(PeerUrl, AuthPortWordMustBeAPort) {
    struct Case {
        const char* peer;
        const char* word;
        const char* base;
    } cases[] = {
        {"127.0.0.9", "8080", "http://127.0.0.9:8080"},
        {"::ffff:127.0.0.10", "9000", "http://127.0.0.10:9000"},
        {"192.168.1.20", "1", "http://192.168.1.20:1"},
        {"192.168.1.20", "65535", "http://192.168.1.20:65535"},
        {"fe80::1", "8080", "http://[fe80::1]:8080"},
        {"192.168.1.20", "0", ""},
        {"192.168.1.20", "65536", ""},
        {"192.168.1.20", "123456", ""},
        {"192.168.1.20", "-1", ""},
        {"192.168.1.20", "+80", ""},
        {"192.168.1.20", "80x", ""},
        {"192.168.1.20", "", ""},
        {"192.168.1.20", "80@127.0.0.200:9000", ""},
        {"192.168.1.20", "80/../x", ""},
        {"192.168.1.20", "８０", ""},
        {"not an address", "80", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(peerurl::fileServiceBase(S(c.peer), S(c.word)).toString(), S(c.base))
            << c.peer << " " << c.word;
}

TEST(PeerUrl, PathsOnTheBaseKeepTheirPlaceAndText) {
    const char* base = "http://192.168.1.20:8080";
    struct Case {
        const char* path;
        const char* url;  // "" = refused
    } cases[] = {
        {"/a.mp4", "http://192.168.1.20:8080/a.mp4"},
        {"/dir/My+Song%E2%99%AA.mp3", "http://192.168.1.20:8080/dir/My+Song%E2%99%AA.mp3"},
        {"/with space.bin", "http://192.168.1.20:8080/with%20space.bin"},
        {"/na\xC3\xAFve.jpg", "http://192.168.1.20:8080/na%C3%AFve.jpg"},
        {"/100%.txt", "http://192.168.1.20:8080/100%25.txt"},
        {"/a.jpg?size=2&x=%20", "http://192.168.1.20:8080/a.jpg?size=2&x=%20"},
        {"/a%2F..%2Fb", "http://192.168.1.20:8080/a%2F..%2Fb"},
        {"//other/x", "http://192.168.1.20:8080//other/x"},
        {"/a\\@127.0.0.200/x", "http://192.168.1.20:8080/a%5C@127.0.0.200/x"},
        {"/x#@127.0.0.200", "http://192.168.1.20:8080/x#@127.0.0.200"},
        {"/x?@127.0.0.200:9000/admin", "http://192.168.1.20:8080/x?@127.0.0.200:9000/admin"},
        // Anything that is no path on the sender's service is refused.
        {"@127.0.0.200:9000/admin", ""},
        {":9000/admin", ""},
        {"http://127.0.0.200/x", ""},
        {"a.mp4", ""},
        {"", ""},
        {"/a\r\nHost: x", ""},
        {"/a\tb", ""},
        {"/a\x7f", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(built("192.168.1.20", base, c.path), S(c.url)) << c.path;
        const QUrl again(built("192.168.1.20", base, c.path), QUrl::StrictMode);
        if (*c.url) {
            EXPECT_EQ(again.host(), S("192.168.1.20")) << c.path;
            EXPECT_EQ(again.port(), 8080) << c.path;
            EXPECT_TRUE(again.userInfo().isEmpty()) << c.path;
        }
    }
}

TEST(PeerUrl, WholeUrlsWithoutAuthNeverLeadToThisMachine) {
    struct Case {
        const char* peer;
        const char* path;
        const char* url;  // "" = refused
    } cases[] = {
        {"192.168.1.20", "http://192.168.1.20:8080/a.mp4", "http://192.168.1.20:8080/a.mp4"},
        // A name is handed on as the address it was checked at (its name is pinned).
        {"192.168.1.20", "https://media.example/a.mp4", "https://203.0.113.5/a.mp4"},
        {"192.168.1.20", "HTTP://192.168.1.30/x.jpg", "http://192.168.1.30/x.jpg"},
        // A test sender on a loopback address may name itself, nothing else there.
        {"127.0.0.2", "http://127.0.0.2:8080/a.mp4", "http://127.0.0.2:8080/a.mp4"},
        {"::ffff:127.0.0.2", "http://127.0.0.2:8080/a.mp4", "http://127.0.0.2:8080/a.mp4"},
        {"127.0.0.2", "http://127.0.0.200:9000/admin", ""},
        {"127.0.0.2", "http://2130706632:9000/admin", ""},
        {"127.0.0.2", "http://0x7f0000c8:9000/admin", ""},
        {"127.0.0.2", "http://127.1:9000/admin", ""},
        {"192.168.1.20", "http://[::1]:9000/admin", ""},
        {"192.168.1.20", "http://[::ffff:127.0.0.1]:9000/admin", ""},
        {"192.168.1.20", "http://localhost:9000/admin", ""},
        {"192.168.1.20", "http://rebind.example/x", ""},
        {"192.168.1.20", "http://unknown.example/x", ""},
        {"192.168.1.20", "http://192.168.1.10:631/", ""},
        {"192.168.1.20", "http://169.254.169.254/latest/meta-data/", ""},
        {"192.168.1.20", "http://[fe80::1]/", ""},
        {"192.168.1.20", "http://0.0.0.0:9000/", ""},
        {"192.168.1.20", "http://0/", ""},
        {"192.168.1.20", "http://224.0.0.1/", ""},
        {"192.168.1.20", "http://255.255.255.255/", ""},
        // Only http(s) with a host, no user information.
        {"192.168.1.20", "file:///home/user/.ssh/id_ed25519", ""},
        {"192.168.1.20", "data:text/plain,secret", ""},
        {"192.168.1.20", "http:/../Videos/private.mkv", ""},
        {"192.168.1.20", "http:..%2FVideos%2Fprivate.mkv", ""},
        {"192.168.1.20", "ftp://192.168.1.20/x", ""},
        {"192.168.1.20", "/a.mp4", ""},
        {"192.168.1.20", "http://192.168.1.20:8080@127.0.0.200:9000/admin", ""},
        {"192.168.1.20", "http://192.168.1.20:8080\\@127.0.0.200/x", ""},
        {"192.168.1.20", "http://192.168.1.20/a\r\nb", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(built(c.peer, "", c.path), S(c.url)) << c.peer << " " << c.path;
    EXPECT_EQ(fetchpolicy::pinnedHostName(QUrl(S("https://203.0.113.5/a.mp4"))),
              S("media.example"));
    EXPECT_TRUE(fetchpolicy::pinnedHostName(QUrl(S("http://192.168.1.30/x.jpg"))).isEmpty());
}

TEST(FetchPolicy, RedirectsStayOnTheirHost) {
    const QUrl origin(S("http://192.168.1.20:8080/a.mp4"));
    struct Case {
        const char* target;
        bool allowed;
    } cases[] = {
        {"http://192.168.1.20:8080/b.mp4", true},
        {"http://192.168.1.20:9000/b.mp4", true},
        {"https://192.168.1.20/b.mp4", true},
        {"http://127.0.0.200:9000/admin", false},
        {"http://192.168.1.200:8080/a.mp4", false},
        {"http://192.168.1.20:8080@127.0.0.200/", false},
        {"file:///etc/passwd", false},
        {"data:text/plain,x", false},
        {"http:/../x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fetchpolicy::sameOrigin(origin, QUrl(S(c.target))), c.allowed) << c.target;
}
}  // namespace
