/*
 * Encodes and decodes base64 over an alphabet chosen at init, which also fixes the padding and
 * whitespace rules for both directions. The object holds the alphabet and its reverse map, and
 * coding does not change it. Encoding writes into a buffer the caller sizes with
 * base64_encoded_length(); decoding first brings the text to padded form, checks it completely and
 * then allocates the result.
 */
#include "airplay/lib/base64.h"

#include <cstdlib>
#include <cstring>
#include <string>

#define DEFAULT_CHARLIST "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"

struct base64_s {
    char charlist[65];
    signed char charmap[256];
    bool use_padding;
    bool skip_spaces;
};

base64_t* base64_init(const char* charlist, int use_padding, int skip_spaces) {
    if (!charlist) charlist = DEFAULT_CHARLIST;
    if (strlen(charlist) != 64) return nullptr;
    if (strchr(charlist, '\n') || strchr(charlist, '\r') || strchr(charlist, '=')) return nullptr;
    auto* b = static_cast<base64_t*>(calloc(1, sizeof(base64_t)));
    if (!b) return nullptr;
    memcpy(b->charlist, charlist, 64);
    memset(b->charmap, -1, sizeof(b->charmap));
    // The reverse map turns a character into its 6-bit value, with -1 for those outside the
    // alphabet. In the default one 'A' maps to 0 and '/' to 63.
    for (int i = 0; i < 64; i++)
        b->charmap[static_cast<unsigned char>(charlist[i])] = char(i);
    b->use_padding = use_padding != 0;
    b->skip_spaces = skip_spaces != 0;
    return b;
}

void base64_destroy(base64_t* b) { free(b); }

// Five bytes need 8 + 1 = 9 with padding, but 4 + 3 + 1 = 8 without it, as two leftover bytes fill
// three characters.
int base64_encoded_length(base64_t* b, int srclen) {
    if (srclen < 0) return -1;
    if (b->use_padding) return ((srclen + 2) / 3) * 4 + 1;
    int n = (srclen / 3) * 4;
    switch (srclen % 3) {
        case 1:
            n += 2;
            break;
        case 2:
            n += 3;
            break;
    }
    return n + 1;
}

int base64_encode(base64_t* b, char* dst, const unsigned char* src, int srclen) {
    int n = 0;
    int i = 0;
    for (; i + 3 <= srclen; i += 3) {
        unsigned v = (unsigned(src[i]) << 16) | (unsigned(src[i + 1]) << 8) | src[i + 2];
        dst[n++] = b->charlist[(v >> 18) & 63];
        dst[n++] = b->charlist[(v >> 12) & 63];
        dst[n++] = b->charlist[(v >> 6) & 63];
        dst[n++] = b->charlist[v & 63];
    }
    int rest = srclen - i;
    if (rest > 0) {
        // The missing bytes count as zero bits. "Ma" gives 0x4d6100 and becomes "TWE", plus one
        // "=" when padding is on.
        unsigned v = unsigned(src[i]) << 16;
        if (rest == 2) v |= unsigned(src[i + 1]) << 8;
        dst[n++] = b->charlist[(v >> 18) & 63];
        dst[n++] = b->charlist[(v >> 12) & 63];
        if (rest == 2) dst[n++] = b->charlist[(v >> 6) & 63];
        if (b->use_padding) {
            if (rest == 1) dst[n++] = '=';
            dst[n++] = '=';
        }
    }
    dst[n] = 0;
    return n;
}

int base64_decode(base64_t* b, unsigned char** dst, const char* src, int srclen) {
    if (!dst || !src || srclen < 0) return -1;
    std::string text;
    text.reserve(size_t(srclen) + 2);
    for (int i = 0; i < srclen; i++) {
        char c = src[i];
        if (b->skip_spaces && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) continue;
        text += c;
    }
    if (!b->use_padding) {
        switch (text.size() % 4) {
            // One leftover character carries 6 bits, too few for a byte, so no encoder output has
            // this length.
            case 1:
                return -2;
            case 2:
                text += "==";
                break;
            case 3:
                text += "=";
                break;
        }
    } else if (text.size() % 4 != 0) {
        return -2;
    }
    size_t padded = text.size();
    int padding = 0;
    for (size_t i = 0; i < padded; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '=') {
            // Only the last two places of the final group may be padding, and padding ends it.
            if (i < padded - 2) return -3;
            padding++;
            continue;
        }
        // A character after padding is refused, as in "TQ=A".
        if (padding > 0) return -3;
        if (b->charmap[c] < 0) return -3;
    }
    size_t outlen = padded / 4 * 3 - size_t(padding);
    // Room for full groups, since the loop below writes three bytes per group even when the last
    // one is padded. The extra byte keeps the request above zero for empty input, where the caller
    // still gets a buffer to free.
    auto* out = static_cast<unsigned char*>(malloc(padded / 4 * 3 + 1));
    if (!out) return -4;
    size_t n = 0;
    for (size_t i = 0; i < padded; i += 4) {
        unsigned v = 0;
        for (int k = 0; k < 4; k++) {
            unsigned char c = static_cast<unsigned char>(text[i + size_t(k)]);
            // Padding contributes zero bits; "TWE=" writes three bytes, and outlen leaves the
            // third out of the returned count of 2.
            v = (v << 6) | (c == '=' ? 0u : unsigned(b->charmap[c]));
        }
        out[n++] = (unsigned char)(v >> 16);
        out[n++] = (unsigned char)(v >> 8);
        out[n++] = (unsigned char)v;
    }
    if (outlen != padded / 4 * 3 - size_t(padding)) {
        free(out);
        return -5;
    }
    *dst = out;
    return int(outlen);
}
