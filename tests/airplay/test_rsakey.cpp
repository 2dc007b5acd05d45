// The base64 coder, the key reader and the challenge response, checked with OpenSSL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "airplay/lib/base64.h"
#include "airplay/lib/rsakey.h"
#include "testkey.h"

namespace {
std::string encode(bool padding, const std::string& bytes) {
    base64_t* b = base64_init(nullptr, padding, 0);
    std::vector<char> out(size_t(base64_encoded_length(b, int(bytes.size()))));
    int n = base64_encode(b, out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                          int(bytes.size()));
    EXPECT_EQ(size_t(n) + 1, out.size());
    base64_destroy(b);
    return std::string(out.data(), size_t(n));
}

int decode(bool padding, bool spaces, const std::string& text, std::string* bytes) {
    base64_t* b = base64_init(nullptr, padding, spaces);
    unsigned char* out = nullptr;
    int n = base64_decode(b, &out, text.data(), int(text.size()));
    if (n >= 0) bytes->assign(reinterpret_cast<char*>(out), size_t(n));
    free(out);
    base64_destroy(b);
    return n;
}
}  // namespace

TEST(Base64, EncodeTable) {
    EXPECT_EQ(encode(false, "abc"), "YWJj");
    EXPECT_EQ(encode(true, "abc"), "YWJj");
    EXPECT_EQ(encode(false, "ab"), "YWI");
    EXPECT_EQ(encode(true, "ab"), "YWI=");
    EXPECT_EQ(encode(false, "a"), "YQ");
    EXPECT_EQ(encode(true, "a"), "YQ==");
    EXPECT_EQ(encode(true, ""), "");
}

TEST(Base64, DecodeTable) {
    struct Case {
        bool padding, spaces;
        std::string text;
        int result;
        std::string bytes;
    } cases[] = {
        {false, false, "YWJj", 3, "abc"},     {false, false, "YWI", 2, "ab"},
        {false, false, "YWI=", 2, "ab"},      {false, false, "YQ", 1, "a"},
        {false, false, "YQ==", 1, "a"},       {false, false, "Y", -1, ""},
        {true, false, "YWI", -1, ""},         {true, false, "YWI=", 2, "ab"},
        {false, false, "YW=j", -1, ""},       {false, false, "Y===", -1, ""},
        {false, false, "YW!j", -1, ""},       {false, false, "YW Jj", -1, ""},
        {false, true, "YW Jj\r\n", 3, "abc"},
    };
    for (const Case& c : cases) {
        std::string bytes;
        int n = decode(c.padding, c.spaces, c.text, &bytes);
        if (c.result < 0) {
            EXPECT_LT(n, 0) << c.text;
        } else {
            EXPECT_EQ(n, c.result) << c.text;
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
}

TEST(Base64, RefusesBadAlphabets) {
    EXPECT_EQ(base64_init("abc", 0, 0), nullptr);
    std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+=";
    EXPECT_EQ(base64_init(alphabet.c_str(), 0, 0), nullptr);
    alphabet.back() = '\n';
    EXPECT_EQ(base64_init(alphabet.c_str(), 0, 0), nullptr);
    alphabet.back() = '_';
    base64_t* b = base64_init(alphabet.c_str(), 0, 0);
    EXPECT_NE(b, nullptr);
    base64_destroy(b);
}

TEST(RsaKey, ChallengeResponseVerifiesWithThePublicKey) {
    EVP_PKEY* key = testkey::shared();
    rsakey_t* rsakey = rsakey_init_pem(testkey::pkcs1Pem(key).c_str());
    ASSERT_NE(rsakey, nullptr);
    EXPECT_EQ(rsakey_get_length(rsakey), 256);

    const unsigned char challenge[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const unsigned char ip[4] = {127, 0, 0, 1};
    const unsigned char hw[6] = {0x48, 0x5d, 0x60, 0x7c, 0xee, 0x22};
    for (const char* text : {"AQIDBAUGBwgJCgsMDQ4PEA==", "AQIDBAUGBwgJCgsMDQ4PEA"}) {
        char response[512];
        ASSERT_EQ(rsakey_sign(rsakey, response, sizeof(response), text, ip, 4, hw, 6), 0);
        EXPECT_EQ(strlen(response), 342u);
        EXPECT_EQ(strchr(response, '='), nullptr);
        std::vector<unsigned char> block =
            testkey::publicRecover(key, testkey::base64Decode(response));
        ASSERT_EQ(block.size(), 256u);
        // 0x00 0x01, 0xFF fill, 0x00, then challenge, ip, hw zero-filled to 32 bytes.
        std::vector<unsigned char> expected(256, 0xff);
        expected[0] = 0;
        expected[1] = 1;
        size_t data = 256 - 32;
        expected[data - 1] = 0;
        std::fill(expected.begin() + long(data), expected.end(), 0);
        memcpy(&expected[data], challenge, 16);
        memcpy(&expected[data + 16], ip, 4);
        memcpy(&expected[data + 20], hw, 6);
        EXPECT_EQ(block, expected);
    }
    rsakey_destroy(rsakey);
}

TEST(RsaKey, SignFailures) {
    rsakey_t* rsakey = rsakey_init_pem(testkey::pkcs1Pem(testkey::shared()).c_str());
    ASSERT_NE(rsakey, nullptr);
    const unsigned char ip[16] = {0};
    const unsigned char hw[6] = {0};
    char small[342];
    EXPECT_EQ(rsakey_sign(rsakey, small, sizeof(small), "AAAA", ip, 4, hw, 6), -1);
    char response[512];
    EXPECT_EQ(rsakey_sign(rsakey, response, sizeof(response), "A", ip, 4, hw, 6), -2);
    EXPECT_EQ(rsakey_sign(rsakey, response, sizeof(response), "AA!A", ip, 4, hw, 6), -2);
    // 256 - 11 = 245 bytes fit; 240 + 16 + 6 do not.
    std::vector<unsigned char> big(240, 7);
    base64_t* b = base64_init(nullptr, 0, 0);
    std::vector<char> text(size_t(base64_encoded_length(b, 240)));
    base64_encode(b, text.data(), big.data(), 240);
    base64_destroy(b);
    EXPECT_EQ(rsakey_sign(rsakey, response, sizeof(response), text.data(), ip, 16, hw, 6), -3);
    EXPECT_EQ(rsakey_sign(rsakey, response, sizeof(response), text.data(), ip, 0, hw, 5), 0);
    rsakey_destroy(rsakey);
}

namespace {
// PEM around arbitrary DER bytes.
std::string pemOf(const std::vector<unsigned char>& der) {
    std::vector<unsigned char> text(der.size() * 2 + 8);
    int n = EVP_EncodeBlock(text.data(), der.data(), int(der.size()));
    std::string body(reinterpret_cast<char*>(text.data()), size_t(n));
    std::string pem = "-----BEGIN RSA PRIVATE KEY-----\n";
    for (size_t i = 0; i < body.size(); i += 64)
        pem += body.substr(i, 64) + "\n";
    return pem + "-----END RSA PRIVATE KEY-----\n";
}

std::vector<unsigned char> derOf(EVP_PKEY* key) {
    std::string pem = testkey::pkcs1Pem(key);
    size_t start = pem.find('\n') + 1;
    size_t end = pem.find("-----END");
    std::string body;
    for (size_t i = start; i < end; i++)
        if (pem[i] != '\n') body += pem[i];
    return testkey::base64Decode(body);
}
}  // namespace

TEST(RsaKey, KeyTextRefusals) {
    std::vector<unsigned char> der = derOf(testkey::shared());
    rsakey_t* ok = rsakey_init_pem(pemOf(der).c_str());
    EXPECT_NE(ok, nullptr);
    rsakey_destroy(ok);

    EXPECT_EQ(rsakey_init_pem(""), nullptr);
    EXPECT_EQ(rsakey_init_pem("-----BEGIN RSA PRIVATE KEY-----\nAAAA\n"), nullptr);
    std::string publicPem = "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n";
    EXPECT_EQ(rsakey_init_pem(publicPem.c_str()), nullptr);

    std::vector<unsigned char> bad = der;
    bad[3] ^= 1;  // outer length no longer matches
    EXPECT_EQ(rsakey_init_pem(pemOf(bad).c_str()), nullptr);
    bad = der;
    bad[4] = 0x04;  // version is not an INTEGER
    EXPECT_EQ(rsakey_init_pem(pemOf(bad).c_str()), nullptr);
    bad = der;
    bad.resize(40);  // truncated in the modulus
    bad[2] = 0;
    bad[3] = 36;
    EXPECT_EQ(rsakey_init_pem(pemOf(bad).c_str()), nullptr);
    EXPECT_EQ(rsakey_check_der(der.data(), 3), 0);
    EXPECT_EQ(rsakey_check_der(der.data(), int(der.size())), 1);
}

TEST(RsaKey, WithoutCrtPartsUsesThePrivateExponent) {
    // version, n, e, d only: the response must still verify.
    std::vector<unsigned char> der = derOf(testkey::shared());
    size_t pos = 4;
    auto skip = [&](size_t p) {
        size_t len = der[p + 1];
        size_t hdr = 2;
        if (len == 0x81) {
            len = der[p + 2];
            hdr = 3;
        } else if (len == 0x82) {
            len = (size_t(der[p + 2]) << 8) | der[p + 3];
            hdr = 4;
        }
        return p + hdr + len;
    };
    for (int i = 0; i < 4; i++)
        pos = skip(pos);
    std::vector<unsigned char> small(der.begin(), der.begin() + long(pos));
    small[2] = uint8_t((small.size() - 4) >> 8);
    small[3] = uint8_t(small.size() - 4);
    rsakey_t* rsakey = rsakey_init_pem(pemOf(small).c_str());
    ASSERT_NE(rsakey, nullptr);
    const unsigned char ip[4] = {10, 0, 0, 1};
    const unsigned char hw[6] = {1, 2, 3, 4, 5, 6};
    char response[512];
    ASSERT_EQ(
        rsakey_sign(rsakey, response, sizeof(response), "AQIDBAUGBwgJCgsMDQ4PEA", ip, 4, hw, 6), 0);
    std::vector<unsigned char> block =
        testkey::publicRecover(testkey::shared(), testkey::base64Decode(response));
    ASSERT_EQ(block.size(), 256u);
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[1], 1);
    EXPECT_EQ(block[256 - 32 + 16], 10);
    rsakey_destroy(rsakey);
}
