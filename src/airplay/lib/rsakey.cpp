#include "airplay/lib/rsakey.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "airplay/lib/base64.h"

#define RSA_MIN_PADLEN 11
#define MAX_KEYLEN 512

namespace {
const char kBegin[] = "-----BEGIN RSA PRIVATE KEY-----";
const char kEnd[] = "-----END RSA PRIVATE KEY-----";

// One DER INTEGER: content view into the buffer.
struct Integer {
    const unsigned char* data = nullptr;
    int length = 0;
};

// Reads the INTEGER at *pos; false on a wrong tag, a bad length form or overrun.
bool read_integer(const unsigned char* der, int derlen, int* pos, Integer* out) {
    int p = *pos;
    if (p + 2 > derlen || der[p] != 0x02) return false;
    int length = der[p + 1];
    p += 2;
    if (length == 0x81) {
        if (p + 1 > derlen) return false;
        length = der[p];
        p += 1;
    } else if (length == 0x82) {
        if (p + 2 > derlen) return false;
        length = (der[p] << 8) | der[p + 1];
        p += 2;
    } else if (length > 0x80) {
        return false;
    }
    if (length > derlen - p) return false;
    out->data = der + p;
    out->length = length;
    *pos = p + length;
    return true;
}

struct Parsed {
    Integer n, e, d, p, q, dp, dq, qinv;
    bool crt = false;
    int keylen = 0;
};

bool parse_der(const unsigned char* der, int derlen, Parsed* k) {
    if (derlen <= 3 || der[0] != 0x30 || der[1] != 0x82) return false;
    if (((der[2] << 8) | der[3]) + 4 != derlen) return false;
    int pos = 4;
    Integer version;
    if (!read_integer(der, derlen, &pos, &version)) return false;
    if (version.length > 1 && version.data[0] != 0) return false;
    Integer* fields[] = {&k->n, &k->e, &k->d, &k->p, &k->q, &k->dp, &k->dq, &k->qinv};
    int found = 0;
    for (Integer* f : fields) {
        if (!read_integer(der, derlen, &pos, f)) break;
        found++;
    }
    if (found < 3) return false;
    k->crt = found == 8;
    int keylen = k->n.length;
    const unsigned char* n = k->n.data;
    while (keylen > 0 && *n == 0) {
        n++;
        keylen--;
    }
    if (keylen > MAX_KEYLEN) return false;
    // A key without a modulus cannot sign anything.
    if (keylen == 0) return false;
    k->keylen = keylen;
    return true;
}

BIGNUM* to_bn(const Integer& i) { return BN_bin2bn(i.data, i.length, nullptr); }
}  // namespace

struct rsakey_s {
    int keylen = 0;
    BIGNUM *n = nullptr, *e = nullptr, *d = nullptr;
    BIGNUM *p = nullptr, *q = nullptr, *dp = nullptr, *dq = nullptr, *qinv = nullptr;
    bool crt = false;
    base64_t* base64 = nullptr;
};

int rsakey_check_der(const unsigned char* der, int derlen) {
    Parsed k;
    return parse_der(der, derlen, &k) ? 1 : 0;
}

rsakey_t* rsakey_init_pem(const char* pemstr) {
    if (!pemstr) return nullptr;
    const char* begin = strstr(pemstr, kBegin);
    if (!begin) return nullptr;
    const char* end = strstr(begin, kEnd);
    if (!end) return nullptr;
    const char* start = begin + strlen(kBegin) + 1;
    if (end < start) return nullptr;

    base64_t* pem_coder = base64_init(nullptr, 0, 1);
    unsigned char* der = nullptr;
    int derlen = base64_decode(pem_coder, &der, start, int(end - start));
    base64_destroy(pem_coder);
    if (derlen < 0) return nullptr;

    Parsed k;
    rsakey_t* key = nullptr;
    if (parse_der(der, derlen, &k)) {
        key = new rsakey_s;
        key->keylen = k.keylen;
        key->n = to_bn(k.n);
        key->e = to_bn(k.e);
        key->d = to_bn(k.d);
        key->crt = k.crt;
        if (k.crt) {
            key->p = to_bn(k.p);
            key->q = to_bn(k.q);
            key->dp = to_bn(k.dp);
            key->dq = to_bn(k.dq);
            key->qinv = to_bn(k.qinv);
        }
        key->base64 = base64_init(nullptr, 0, 0);
    }
    free(der);
    return key;
}

void rsakey_destroy(rsakey_t* key) {
    if (!key) return;
    BN_free(key->n);
    BN_free(key->e);
    BN_clear_free(key->d);
    BN_clear_free(key->p);
    BN_clear_free(key->q);
    BN_clear_free(key->dp);
    BN_clear_free(key->dq);
    BN_clear_free(key->qinv);
    base64_destroy(key->base64);
    delete key;
}

int rsakey_get_length(rsakey_t* key) { return key ? key->keylen : 0; }

static bool mod_exp(BIGNUM* r, const BIGNUM* a, const BIGNUM* exp, const BIGNUM* m, BN_CTX* ctx) {
    if (BN_is_zero(m)) return false;
    if (BN_is_odd(m)) return BN_mod_exp_mont_consttime(r, a, exp, m, ctx, nullptr) == 1;
    return BN_mod_exp(r, a, exp, m, ctx) == 1;
}

// m^d mod n, through the Chinese remainder theorem when the key has its parts.
static bool private_op(rsakey_t* key, BIGNUM* result, const BIGNUM* input, BN_CTX* ctx) {
    if (!key->crt) return mod_exp(result, input, key->d, key->n, ctx);
    BIGNUM* m1 = BN_CTX_get(ctx);
    BIGNUM* m2 = BN_CTX_get(ctx);
    BIGNUM* h = BN_CTX_get(ctx);
    if (!h) return false;
    if (!mod_exp(m1, input, key->dp, key->p, ctx)) return false;
    if (!mod_exp(m2, input, key->dq, key->q, ctx)) return false;
    if (!BN_mod_sub(h, m1, m2, key->p, ctx)) return false;
    if (!BN_mod_mul(h, h, key->qinv, key->p, ctx)) return false;
    if (!BN_mul(h, h, key->q, ctx)) return false;
    return BN_add(result, m2, h) == 1;
}

int rsakey_sign(rsakey_t* key, char* dst, int dstlen, const char* b64digest,
                const unsigned char* ipaddr, int ipaddrlen, const unsigned char* hwaddr,
                int hwaddrlen) {
    if (!key || !dst || !b64digest) return -1;
    if (dstlen < base64_encoded_length(key->base64, key->keylen)) return -1;
    if (ipaddrlen < 0 || hwaddrlen < 0) return -3;

    unsigned char* digest = nullptr;
    int digestlen = base64_decode(key->base64, &digest, b64digest, int(strlen(b64digest)));
    if (digestlen < 0) return -2;

    int inputlen = digestlen + ipaddrlen + hwaddrlen;
    if (inputlen > key->keylen - RSA_MIN_PADLEN) {
        free(digest);
        return -3;
    }
    if (inputlen < 32) inputlen = 32;
    // A tiny key could not hold the 32-byte minimum with its 3 bytes of framing.
    if (key->keylen - inputlen - 3 < 0) {
        free(digest);
        return -3;
    }

    std::vector<unsigned char> block(size_t(key->keylen), 0);
    int idx = 0;
    block[idx++] = 0x00;
    block[idx++] = 0x01;
    memset(&block[size_t(idx)], 0xff, size_t(key->keylen - inputlen - 3));
    idx += key->keylen - inputlen - 3;
    block[idx++] = 0x00;
    memcpy(&block[size_t(idx)], digest, size_t(digestlen));
    idx += digestlen;
    if (ipaddrlen) memcpy(&block[size_t(idx)], ipaddr, size_t(ipaddrlen));
    idx += ipaddrlen;
    if (hwaddrlen) memcpy(&block[size_t(idx)], hwaddr, size_t(hwaddrlen));
    free(digest);

    int ret = -4;
    BN_CTX* ctx = BN_CTX_new();
    if (ctx) {
        BN_CTX_start(ctx);
        BIGNUM* input = BN_CTX_get(ctx);
        BIGNUM* output = BN_CTX_get(ctx);
        if (output && BN_bin2bn(block.data(), key->keylen, input) &&
            private_op(key, output, input, ctx) && BN_num_bytes(output) <= key->keylen) {
            std::vector<unsigned char> out(size_t(key->keylen));
            if (BN_bn2binpad(output, out.data(), key->keylen) == key->keylen) {
                base64_encode(key->base64, dst, out.data(), key->keylen);
                ret = 0;
            }
        }
        BN_CTX_end(ctx);
        BN_CTX_free(ctx);
    }
    OPENSSL_cleanse(block.data(), block.size());
    return ret;
}
