// The SDP body of ANNOUNCE.
#include <gtest/gtest.h>

#include <string>

#include "airplay/lib/sdp.h"

TEST(Sdp, ReadsFieldsAndAttributes) {
    std::string body =
        "v=0\r\n"
        "o=iTunes 1 O IN IP4 10.0.0.2\r\n"
        "s=iTunes\r\n"
        "c=IN IP4 10.0.0.2\n"
        "t=0 0\r\n"
        "m=audio 0 RTP/AVP 96\r\n"
        "a=rtpmap:96 mpeg4-generic/44100/2\r\n"
        "a=rtpmap:97 second\r\n"
        "a=fmtp:96 first\r\n"
        "a=fmtp:96 second\r\n"
        "a=rsaaeskey:old\r\n"
        "a=rsaaeskey:new\r\n"
        "a=aesiv:iv\r\n"
        "a=fpaeskey:fp\r\n"
        "a=min-latency:11025\r\n"
        "a=unknown:x\r\n"
        "x\r\n"
        "ab\r\n"
        "a=noval\r\n"
        "s=unterminated";
    sdp_t* sdp = sdp_init(body.data(), int(body.size()));
    ASSERT_NE(sdp, nullptr);
    EXPECT_STREQ(sdp_get_version(sdp), "0");
    EXPECT_STREQ(sdp_get_origin(sdp), "iTunes 1 O IN IP4 10.0.0.2");
    EXPECT_STREQ(sdp_get_session(sdp), "iTunes");  // the last piece has no line feed
    EXPECT_STREQ(sdp_get_connection(sdp), "IN IP4 10.0.0.2");
    EXPECT_STREQ(sdp_get_time(sdp), "0 0");
    EXPECT_STREQ(sdp_get_media(sdp), "audio 0 RTP/AVP 96");
    EXPECT_STREQ(sdp_get_rtpmap(sdp), "96 mpeg4-generic/44100/2");
    EXPECT_STREQ(sdp_get_fmtp(sdp), "96 first");
    EXPECT_STREQ(sdp_get_rsaaeskey(sdp), "new");
    EXPECT_STREQ(sdp_get_aesiv(sdp), "iv");
    EXPECT_STREQ(sdp_get_fpaeskey(sdp), "fp");
    EXPECT_STREQ(sdp_get_min_latency(sdp), "11025");
    sdp_destroy(sdp);
}

TEST(Sdp, LinesWithoutEqualsAreIgnored) {
    std::string body = "v0\nvv=1\n\n=\n";
    sdp_t* sdp = sdp_init(body.data(), int(body.size()));
    ASSERT_NE(sdp, nullptr);
    EXPECT_EQ(sdp_get_version(sdp), nullptr);
    EXPECT_EQ(sdp_get_rtpmap(sdp), nullptr);
    sdp_destroy(sdp);
}
