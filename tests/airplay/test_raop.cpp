// RTSP conversations with the request handler over real TCP sockets.
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "airplay/lib/raop.h"
#include "fixtures.h"
#include "recorder.h"
#include "rtspclient.h"
#include "testkey.h"

namespace {
// Runs a real server on loopback, sends it RTSP requests and checks both the replies and the
// callbacks that a Recorder collected. SETUP and TEARDOWN bodies are binary plists built by
// mirrorStream or by hand, wrapped by streamsBody and serialised by toBin; parseStreams reads the
// reply. Callbacks may arrive after a reply, so several tests wait for them by name, and checks
// that something did not happen first give it time. These six bytes are also expected inside the
// signed challenge reply.
const char kHwaddr[6] = {0x48, 0x5d, 0x60, 0x7c, char(0xee), 0x22};

// The destructor body runs before the members are destroyed, so raop_destroy finishes while the
// recorder behind the callbacks still exists.
struct Server {
    Recorder rec;
    raop_t* raop = nullptr;
    unsigned short port = 0;
    explicit Server(int maxClients = 48) {
        raop_callbacks_t cb = rec.callbacks();
        // The key text is a temporary that ends with this statement, and cb ends with the
        // constructor. Neither pointer is valid during the later life of the server.
        raop = raop_init(maxClients, &cb, testkey::pkcs1Pem(testkey::shared()).c_str());
        EXPECT_NE(raop, nullptr);
        // A result of 1 means newly started. The port is passed in as 0 and holds the listening
        // port afterwards, which the clients then connect to.
        EXPECT_EQ(raop_start(raop, &port, kHwaddr, 6), 1);
    }
    ~Server() { raop_destroy(raop); }
};

// Takes ownership of the tree and frees it, so callers must not touch root afterwards. The result
// is copied with its length because a binary plist can contain zero bytes.
std::string toBin(plist_t root) {
    char* bin = nullptr;
    uint32_t len = 0;
    plist_to_bin(root, &bin, &len);
    std::string out(bin, len);
    free(bin);
    plist_free(root);
    return out;
}

// Makes a data node, not a string node: the bytes travel with a length and without a terminator.
plist_t data(const std::string& s) { return plist_new_data(s.data(), s.size()); }

// {"streams": [stream]}
std::string streamsBody(plist_t stream) {
    // Adding a node to a container hands it over, so the stream belongs to this root and is freed
    // with it in toBin. A stream can therefore be sent once and has to be built again for another
    // request.
    plist_t root = plist_new_dict();
    plist_t streams = plist_new_array();
    plist_array_append_item(streams, stream);
    plist_dict_set_item(root, "streams", streams);
    return toBin(root);
}

// Builds a stream of type 110, the mirroring type, with each flag present as a true boolean.
// Without withMachine the three machine entries are left out, so that a test can add just some of
// them.
plist_t mirrorStream(std::initializer_list<const char*> flags, bool withMachine = true) {
    plist_t s = plist_new_dict();
    plist_dict_set_item(s, "type", plist_new_uint(110));
    for (const char* f : flags)
        plist_dict_set_item(s, f, plist_new_bool(1));
    if (withMachine) {
        plist_dict_set_item(s, "machine_name", data("Desk PC"));
        plist_dict_set_item(s, "machine_mac_address", data("AA:BB:CC:DD:EE:FF"));
        plist_dict_set_item(s, "machine_ip", data("192.168.1.20"));
    }
    return s;
}

// The zero defaults stand for entries that were not in the reply. hasControl tells a missing
// controlPort from one that is present with the value 0.
struct Streams {
    uint64_t type = 0, dataPort = 0, controlPort = 0;
    bool hasControl = false;
};
Streams parseStreams(const std::string& body) {
    Streams out;
    plist_t root = nullptr;
    plist_from_bin(body.data(), uint32_t(body.size()), &root);
    // A body that is not a plist leaves root null, and the caller then sees type 0 and fails on
    // its own comparison.
    if (!root) return out;
    // The nodes fetched here still belong to root. Their values are copied into out before root is
    // freed, and they must not be freed separately.
    plist_t s = plist_array_get_item(plist_dict_get_item(root, "streams"), 0);
    plist_get_uint_val(plist_dict_get_item(s, "type"), &out.type);
    plist_get_uint_val(plist_dict_get_item(s, "dataPort"), &out.dataPort);
    if (plist_t c = plist_dict_get_item(s, "controlPort")) {
        out.hasControl = true;
        plist_get_uint_val(c, &out.controlPort);
    }
    plist_free(root);
    return out;
}
}  // namespace

TEST(Raop, OptionsWithAndWithoutChallenge) {
    Server srv;
    RtspClient c(srv.port);
    RtspReply r = c.call(
        RtspClient::request("OPTIONS", "*", 1, "", "Apple-Challenge: AQIDBAUGBwgJCgsMDQ4PEA\r\n"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, "RTSP/1.0 200 OK");
    EXPECT_EQ(*r.header("CSeq"), "1");
    EXPECT_EQ(*r.header("Apple-Jack-Status"), "connected; type=analog");
    ASSERT_TRUE(r.has("Apple-Response"));
    // The signature has 256 bytes. Base64 needs 344 characters for that with padding, or 342
    // without the two trailing equals signs, so the reply is unpadded.
    EXPECT_EQ(r.header("Apple-Response")->size(), 342u);
    EXPECT_FALSE(r.has("Public"));
    EXPECT_FALSE(r.has("Server"));
    auto block = testkey::publicRecover(testkey::shared(),
                                        testkey::base64Decode(*r.header("Apple-Response")));
    // Asserted before slicing, since the iterators below reach offset 250.
    ASSERT_EQ(block.size(), 256u);
    // Offsets 240 to 243 hold the IPv4 address and 244 to 249 the six bytes of kHwaddr. A change
    // in the order or length of the signed message shifts them.
    EXPECT_EQ(std::vector<unsigned char>(block.begin() + 240, block.begin() + 250),
              (std::vector<unsigned char>{127, 0, 0, 1, 0x48, 0x5d, 0x60, 0x7c, 0xee, 0x22}));

    // Without a challenge the method list is sent, while the challenge reply above left it out.
    r = c.call(RtspClient::request("OPTIONS", "*", 2));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(*r.header("Public"),
              "ANNOUNCE, SETUP, RECORD, PAUSE, FLUSH, TEARDOWN, OPTIONS, GET_PARAMETER, "
              "SET_PARAMETER");
    // Both OPTIONS requests must be reported, whether or not they carried a challenge.
    EXPECT_TRUE(srv.rec.waitFor("options", 2));
    EXPECT_EQ(srv.rec.named("options")[0].a, "127.0.0.1");
}

TEST(Raop, FixedReplies) {
    Server srv;
    RtspClient c(srv.port);
    // The bytes run 0, 7, 14 up to 224. The leading zero would cut the echo short if it were
    // handled as a C string, and values above 127 show that no text conversion takes place.
    std::string body33(33, '\0');
    for (int i = 0; i < 33; i++)
        body33[size_t(i)] = char(i * 7);
    RtspReply r = c.call(RtspClient::request("POST", "/auth-setup", 1, body33));
    EXPECT_EQ(*r.header("Content-Length"), "33");
    EXPECT_EQ(r.body, body33);

    r = c.call(RtspClient::request("POST", "/fp-setup", 2, std::string(16, 'x')));
    EXPECT_EQ(r.status, "RTSP/1.0 200 OK");
    EXPECT_TRUE(r.body.empty());
    // An empty reply omits the length header altogether instead of sending 0.
    EXPECT_FALSE(r.has("Content-Length"));

    r = c.call(RtspClient::request("GET_PARAMETER", "rtsp://x", 3, "volume\r\n",
                                   "Content-Type: text/parameters\r\n"));
    EXPECT_EQ(*r.header("Content-Type"), "text/parameters");
    EXPECT_EQ(r.body, "Volume 1.000000");

    r = c.call(RtspClient::request("RECORD", "rtsp://x", 4));
    EXPECT_EQ(*r.header("Audio-Latency"), "3750");

    r = c.call(RtspClient::request("PAUSE", "rtsp://x", 5));
    EXPECT_EQ(r.status, "RTSP/1.0 200 OK");
    // The exact count catches any header that a handler adds to a reply meant to be plain.
    EXPECT_EQ(r.headers.size(), 2u);

    // No CSeq: no reply, the connection stays.
    c.send("OPTIONS * RTSP/1.0\r\n\r\n");
    // Silence can only be observed as a timeout, here 500 ms. The next request uses the same
    // socket and so proves that it was not closed.
    EXPECT_FALSE(c.read(500).ok);
    EXPECT_TRUE(c.call(RtspClient::request("OPTIONS", "*", 6)).ok);
}

TEST(Raop, MirrorSetupSenderKinds) {
    // The flags have a fixed precedence: window8upVersion gives 2 whatever else is set, then
    // windowStream gives 1, then MacOSXStream gives 3, and no flag gives 0. So windowStream
    // together with MacOSXStream yields 1. The order of the flags in the plist must not matter.
    struct Case {
        std::initializer_list<const char*> flags;
        int kind;
    } cases[] = {
        {{}, 0},
        {{"windowStream"}, 1},
        {{"MacOSXStream"}, 3},
        {{"window8upVersion", "windowStream"}, 2},
        {{"window8upVersion", "MacOSXStream"}, 2},
        {{"windowStream", "MacOSXStream"}, 1},
    };
    for (const Case& c : cases) {
        // A new server and recorder for every case, because the checks below count exactly one
        // callback of each name.
        Server srv;
        RtspClient client(srv.port);
        RtspReply r = client.call(
            RtspClient::request("SETUP", "rtsp://x", 1, streamsBody(mirrorStream(c.flags))));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(*r.header("Session"), "DEADBEEF");
        Streams s = parseStreams(r.body);
        EXPECT_EQ(s.type, 110u);
        EXPECT_EQ(s.dataPort, 51030u);
        // A mirroring reply names a data port but no control port; the audio reply has both.
        EXPECT_FALSE(s.hasControl);
        // Read without waiting, so this relies on the callbacks having run before the reply is
        // sent. Moving them after the reply would make the test unreliable.
        auto types = srv.rec.named("clientType");
        ASSERT_EQ(types.size(), 1u);
        EXPECT_EQ(types[0].a, "127.0.0.1");
        EXPECT_EQ(types[0].kind, c.kind);
        auto info = srv.rec.named("connectionInfo");
        ASSERT_EQ(info.size(), 1u);
        EXPECT_EQ(info[0].a, "Desk PC");
        EXPECT_EQ(info[0].b, "AA:BB:CC:DD:EE:FF");
        EXPECT_EQ(info[0].c, "127.0.0.1");  // the connection's address, not the claimed one
        EXPECT_EQ(info[0].kind, c.kind);
        EXPECT_EQ(srv.rec.named("start").size(), 1u);
    }
}

TEST(Raop, MirrorSetupEdgeCases) {
    Server srv;
    RtspClient c(srv.port);
    // Without machine_ip: the kind only.
    plist_t s = mirrorStream({"MacOSXStream"}, false);
    // Name and MAC address are present and only machine_ip is missing. That alone must hold back
    // connectionInfo, while clientType is still reported.
    plist_dict_set_item(s, "machine_name", data("x"));
    plist_dict_set_item(s, "machine_mac_address", data("y"));
    EXPECT_TRUE(c.call(RtspClient::request("SETUP", "rtsp://x", 1, streamsBody(s))).ok);
    EXPECT_EQ(srv.rec.named("clientType").size(), 1u);
    EXPECT_EQ(srv.rec.named("connectionInfo").size(), 0u);

    // Over-long values are cut and terminated.
    s = mirrorStream({});
    plist_dict_set_item(s, "machine_name", data(std::string(3000, 'n')));
    plist_dict_set_item(s, "machine_mac_address", data(std::string(100, 'm')));
    plist_dict_set_item(s, "machine_ip", data(std::string(40, '1')));
    EXPECT_TRUE(c.call(RtspClient::request("SETUP", "rtsp://x", 2, streamsBody(s))).ok);
    auto info = srv.rec.named("connectionInfo");
    // The recorder has been collecting since the start of the test. The count is 1 because the
    // first SETUP added nothing.
    ASSERT_EQ(info.size(), 1u);
    // 3000 characters become 2047 and 100 become 63, one less than 2048 and 64, which leaves room
    // for the terminator.
    EXPECT_EQ(info[0].a, std::string(2047, 'n'));
    EXPECT_EQ(info[0].b, std::string(63, 'm'));
    EXPECT_EQ(info[0].c, "127.0.0.1");

    // No body: plain reply, no Session, no audio.
    RtspReply r = c.call(RtspClient::request("SETUP", "rtsp://x/audio", 3, "",
                                             "Transport: RTP/AVP/UDP;unicast;mode=record\r\n"));
    EXPECT_FALSE(r.has("Session"));
    EXPECT_TRUE(r.body.empty());
    // Not a plist, and a plist with wrong types: Session but no body.
    for (const std::string& body :
         {std::string("not a plist at all"), toBin(plist_new_string("streams")),
          streamsBody(plist_new_string("x"))}) {
        // The three bodies fail at different depths: no plist at all, a plist whose root is a
        // string, and a proper streams array whose element is a string. The handler has to check
        // node types at each level, and the connection must survive all three.
        r = c.call(RtspClient::request("SETUP", "rtsp://x", 4, body));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(*r.header("Session"), "DEADBEEF");
        EXPECT_TRUE(r.body.empty());
    }
    // Audio could start on another thread after the reply, so the check for its absence waits a
    // little first.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(srv.rec.named("audioInit").size(), 0u);
}

TEST(Raop, AudioSessionOverRtsp) {
    Server srv;
    RtspClient c(srv.port);
    plist_t s = plist_new_dict();
    plist_dict_set_item(s, "type", plist_new_uint(96));
    // This is the sender's own control port. The reply must name ports of the server, which are
    // checked below.
    plist_dict_set_item(s, "controlPort", plist_new_uint(7001));
    RtspReply r = c.call(RtspClient::request("SETUP", "rtsp://x", 1, streamsBody(s)));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(*r.header("Session"), "DEADBEEF");
    Streams st = parseStreams(r.body);
    EXPECT_EQ(st.type, 96u);
    ASSERT_TRUE(st.hasControl);
    EXPECT_NE(st.dataPort, 0u);
    EXPECT_NE(st.controlPort, 0u);
    // Data and control need separate sockets on the server, so equal ports would mean that one of
    // them was reported wrongly.
    EXPECT_NE(st.dataPort, st.controlPort);
    ASSERT_TRUE(srv.rec.waitFor("audioInit"));
    auto init = srv.rec.named("audioInit")[0];
    EXPECT_EQ(init.u1, 16u);
    EXPECT_EQ(init.u2, 2u);
    EXPECT_EQ(init.u3, 44100u);

    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(uint16_t(st.dataPort));
    inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
    auto frames = fixtures::eldFrames();
    // Sequence numbers 500 to 509 without a gap, so each packet should produce one block.
    for (uint16_t i = 0; i < 10; i++) {
        auto p = fixtures::rtp(uint16_t(500 + i), frames[i]);
        sendto(udp, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&dst), sizeof(dst));
    }
    ASSERT_TRUE(srv.rec.waitForBlocks(10));
    {
        // The callbacks fill this list from another thread, hence the lock. The braces release it
        // before the next request, since a callback that needs the mutex would otherwise stall.
        std::lock_guard<std::mutex> g(srv.rec.m);
        for (int len : srv.rec.blockLengths)
            EXPECT_EQ(len, 1920);
    }

    EXPECT_TRUE(c.call(RtspClient::request("SET_PARAMETER", "rtsp://x", 2, "volume: -20.5\r\n",
                                           "Content-Type: text/parameters\r\n"))
                    .ok);
    // The RTSP reply does not prove that the audio side has taken the value, so the callback is
    // awaited separately.
    ASSERT_TRUE(srv.rec.waitFor("volume"));
    EXPECT_FLOAT_EQ(srv.rec.named("volume")[0].value, -20.5f);
    EXPECT_TRUE(c.call(RtspClient::request("SET_PARAMETER", "rtsp://x", 3, "progress: 1/2/3\r\n",
                                           "Content-Type: text/parameters\r\n"))
                    .ok);
    ASSERT_TRUE(srv.rec.waitFor("progress"));
    auto prog = srv.rec.named("progress")[0];
    EXPECT_EQ(prog.u1, 1u);
    EXPECT_EQ(prog.u2, 2u);
    EXPECT_EQ(prog.u3, 3u);
    EXPECT_TRUE(c.call(RtspClient::request("SET_PARAMETER", "rtsp://x", 4, "\x01\x02meta",
                                           "Content-Type: application/x-dmap-tagged\r\n"))
                    .ok);
    ASSERT_TRUE(srv.rec.waitFor("metadata"));
    // The content type decides how a SET_PARAMETER body is treated: text/parameters is parsed for
    // volume or progress, while this type is handed on byte for byte, control characters included.
    EXPECT_EQ(srv.rec.named("metadata")[0].a, "\x01\x02meta");

    // FLUSH to 1234: older packets are late afterwards.
    r = c.call(
        RtspClient::request("FLUSH", "rtsp://x", 5, "", "RTP-Info: seq=1234;rtptime=99\r\n"));
    EXPECT_TRUE(r.ok);
    // FLUSH travels over TCP and the packets over UDP, with no ordering between them. Without this
    // wait packet 1233 could be handled before the flush takes effect and be played.
    ASSERT_TRUE(srv.rec.waitFor("audioFlush"));
    auto late = fixtures::rtp(1233, frames[10]);
    sendto(udp, late.data(), late.size(), 0, reinterpret_cast<sockaddr*>(&dst), sizeof(dst));
    auto next = fixtures::rtp(1234, frames[11]);
    sendto(udp, next.data(), next.size(), 0, reinterpret_cast<sockaddr*>(&dst), sizeof(dst));
    // Ten earlier blocks plus packet 1234 make 11. A wrongly accepted 1233 would satisfy this wait
    // too, so the exact count is taken after a pause that lets a twelfth block show up.
    ASSERT_TRUE(srv.rec.waitForBlocks(11));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard<std::mutex> g(srv.rec.m);
        EXPECT_EQ(srv.rec.blockLengths.size(), 11u);
    }
    close(udp);

    plist_t td = plist_new_dict();
    plist_dict_set_item(td, "type", plist_new_uint(96));
    // The type in the body selects what is torn down. For 96 the audio session ends with a single
    // audioDestroy, and the video stop callback must stay silent.
    r = c.call(RtspClient::request("TEARDOWN", "rtsp://x", 6, streamsBody(td)));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(*r.header("Connection"), "close");
    EXPECT_TRUE(c.closedWithin(3000));
    ASSERT_TRUE(srv.rec.waitFor("audioDestroy"));
    EXPECT_EQ(srv.rec.named("audioDestroy").size(), 1u);
    EXPECT_EQ(srv.rec.named("stop").size(), 0u);
}

TEST(Raop, TeardownOfMirrorStopsVideo) {
    Server srv;
    RtspClient c(srv.port);
    // No SETUP came before this on the connection, so the stop callback follows from type 110 in
    // the TEARDOWN body and not from remembered state.
    RtspReply r = c.call(RtspClient::request("TEARDOWN", "rtsp://x", 1,
                                             streamsBody(mirrorStream({"windowStream"}, false))));
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(c.closedWithin(3000));
    auto stops = srv.rec.named("stop");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].a, "127.0.0.1");
}

TEST(Raop, SegmentedRequestAnsweredOnceAndMalformedClosed) {
    Server srv;
    RtspClient c(srv.port);
    std::string req = RtspClient::request("POST", "/auth-setup", 1, "segmented body");
    // Pieces of 5 bytes with a short pause tend to reach the server in separate reads, which
    // splits the request line, the headers and the body at arbitrary points. The last piece may be
    // shorter.
    for (size_t i = 0; i < req.size(); i += 5) {
        c.send(req.substr(i, 5));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    RtspReply r = c.read();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.body, "segmented body");
    EXPECT_FALSE(c.read(300).ok);  // once

    RtspClient bad(srv.port);
    bad.send("GARBAGE\r\n\r\n");
    EXPECT_TRUE(bad.closedWithin(3000));
    // A malformed request gets no error reply; the connection is just closed.
    EXPECT_FALSE(bad.read(100).ok);
    RtspClient huge(srv.port);
    // No line end ever follows, so the server has to give up on the size of what it has collected
    // instead of waiting for the rest.
    huge.send("OPTIONS /" + std::string(100000, 'a'));
    EXPECT_TRUE(huge.closedWithin(3000));
    // The first connection is unaffected.
    EXPECT_TRUE(c.call(RtspClient::request("OPTIONS", "*", 2)).ok);
}

TEST(Raop, ResetClosesOnlyThatSender) {
    Server srv;
    // Different loopback source addresses, because raop_reset selects connections by the peer's
    // address. With one shared address both clients would be closed.
    RtspClient a(srv.port, "127.0.0.2");
    RtspClient b(srv.port, "127.0.0.3");
    ASSERT_TRUE(a.call(RtspClient::request("OPTIONS", "*", 1)).ok);
    ASSERT_TRUE(b.call(RtspClient::request("OPTIONS", "*", 1)).ok);
    raop_reset(srv.raop, "127.0.0.2");
    EXPECT_TRUE(a.closedWithin(3000));
    EXPECT_TRUE(b.call(RtspClient::request("OPTIONS", "*", 2)).ok);
}

TEST(Raop, ConnectionLimit) {
    Server srv(3);
    std::vector<std::unique_ptr<RtspClient>> clients;
    for (int i = 0; i < 3; i++) {
        clients.push_back(std::make_unique<RtspClient>(srv.port));
        // A full exchange proves that the connection was accepted and holds a slot. A successful
        // connect alone could still mean that it sits in the backlog.
        ASSERT_TRUE(clients.back()->call(RtspClient::request("OPTIONS", "*", 1)).ok);
    }
    RtspClient extra(srv.port);  // waits in the backlog
    extra.send(RtspClient::request("OPTIONS", "*", 1));
    EXPECT_FALSE(extra.read(1500).ok);
    // Destroying a client frees one of the three slots. The request sent earlier is still
    // buffered, so extra gets its answer without sending again.
    clients[0].reset();
    RtspReply r = extra.read(4000);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(clients[1]->call(RtspClient::request("OPTIONS", "*", 2)).ok);
}

TEST(Raop, StartTwiceAndStop) {
    Server srv;
    unsigned short port = 0;
    // Starting a running server is no error and gives 0.
    EXPECT_EQ(raop_start(srv.raop, &port, kHwaddr, 6), 0);
    // The address length of 7 is refused with -1 although the server is already running, so the
    // length is checked before the running state.
    EXPECT_EQ(raop_start(srv.raop, &port, kHwaddr, 7), -1);
    EXPECT_TRUE(raop_is_running(srv.raop));
    raop_stop(srv.raop);
    EXPECT_FALSE(raop_is_running(srv.raop));
    // Stopping a server that is already stopped must simply return.
    raop_stop(srv.raop);
    // A port in use: the second server cannot listen.
    Server other;
    // A copy, because raop_start takes a pointer to the port and could write to it. srv is stopped
    // at this point, so the call really tries to listen instead of returning 0.
    unsigned short taken = other.port;
    EXPECT_EQ(raop_start(srv.raop, &taken, kHwaddr, 6), -1);
}

TEST(Raop, InitRefusals) {
    Recorder rec;
    raop_callbacks_t cb = rec.callbacks();
    std::string pem = testkey::pkcs1Pem(testkey::shared());
    EXPECT_EQ(raop_init(48, &cb, "not a key"), nullptr);
    // The key is valid in the next call, so the missing audio_process is the one reason left for
    // the refusal. Both calls return null, which leaves nothing to destroy.
    cb.audio_process = nullptr;
    EXPECT_EQ(raop_init(48, &cb, pem.c_str()), nullptr);
}

TEST(Raop, AnnounceCreatesAnIdleSession) {
    Server srv;
    RtspClient c(srv.port);
    std::string sdp = "v=0\r\nc=IN IP4 127.0.0.1\r\na=rtpmap:96 mpeg4-generic/44100/2\r\n";
    RtspReply r = c.call(
        RtspClient::request("ANNOUNCE", "rtsp://x", 1, sdp, "Content-Type: application/sdp\r\n"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, "RTSP/1.0 200 OK");
    // The session only collects values: nothing reaches the callbacks.
    EXPECT_TRUE(c.call(RtspClient::request("SET_PARAMETER", "rtsp://x", 2, "volume: -3\r\n",
                                           "Content-Type: text/parameters\r\n"))
                    .ok);
    // Sent without an RTP-Info header, which must be accepted as well.
    EXPECT_TRUE(c.call(RtspClient::request("FLUSH", "rtsp://x", 3)).ok);
    // Gives a callback from another thread time to appear before its absence is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(srv.rec.named("audioInit").empty());
    EXPECT_TRUE(srv.rec.named("volume").empty());
    // SDP without "=" lines is read as empty and still answered.
    r = c.call(RtspClient::request("ANNOUNCE", "rtsp://x", 4, "garbage\nno equals\n"));
    EXPECT_TRUE(r.ok);
    // TEARDOWN frees the idle session without an audio_destroy.
    EXPECT_TRUE(c.call(RtspClient::request("TEARDOWN", "rtsp://x", 5)).ok);
    EXPECT_TRUE(c.closedWithin(3000));
    // Read after the connection has closed, when the session has been torn down. Since audioInit
    // was never reported, a destroy would have no matching start.
    EXPECT_TRUE(srv.rec.named("audioDestroy").empty());
}
