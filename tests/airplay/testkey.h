#pragma once
// A fresh RSA key for the tests (PKCS#1 PEM text) and the public operation that checks
// an Apple-Response.
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <string>
#include <vector>

namespace testkey {

inline EVP_PKEY* generate(int bits = 2048) { return EVP_RSA_gen(bits); }

inline std::string pkcs1Pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    std::string pem(data, size_t(len));
    BIO_free(bio);
    return pem;
}

// The raw public operation s^e mod n: the block that was signed.
inline std::vector<unsigned char> publicRecover(EVP_PKEY* key,
                                                const std::vector<unsigned char>& sig) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    std::vector<unsigned char> out(size_t(EVP_PKEY_get_size(key)));
    size_t outlen = out.size();
    bool ok = ctx && EVP_PKEY_verify_recover_init(ctx) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1 &&
              EVP_PKEY_verify_recover(ctx, out.data(), &outlen, sig.data(), sig.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) return {};
    out.resize(outlen);
    return out;
}

inline std::vector<unsigned char> base64Decode(const std::string& text) {
    std::string padded = text;
    while (padded.size() % 4)
        padded += '=';
    std::vector<unsigned char> out(padded.size() / 4 * 3 + 1);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(padded.data()),
                            int(padded.size()));
    if (n < 0) return {};
    size_t pad = 0;
    while (pad < 2 && padded[padded.size() - 1 - pad] == '=')
        pad++;
    out.resize(size_t(n) - pad);
    return out;
}

// One shared 2048-bit key: generating it takes a moment.
inline EVP_PKEY* shared() {
    static EVP_PKEY* key = generate();
    return key;
}
}  // namespace testkey
