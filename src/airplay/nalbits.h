#pragma once
// Bits of a coded header, most significant first. For H.264 NAL payloads the
// emulation-prevention bytes (00 00 03) are skipped; VP9 headers are read raw.
#include <cstdint>

namespace codecbits {

class BitReader {
public:
    BitReader(const uint8_t* p, int n, bool skipEmulation = true)
        : p_(p), n_(n), skip_(skipEmulation) {}
    // One bit; -1 when the data end first.
    int bit() {
        if (bit_ == 0) {
            if (i_ >= n_) return -1;
            if (skip_ && i_ >= 2 && p_[i_] == 3 && p_[i_ - 1] == 0 && p_[i_ - 2] == 0) ++i_;
            if (i_ >= n_) return -1;
            byte_ = p_[i_++];
            bit_ = 8;
        }
        return (byte_ >> --bit_) & 1;
    }
    // `count` (at most 32) bits as an unsigned number; -1 when the data end first.
    int64_t bits(int count) {
        int64_t v = 0;
        for (int k = 0; k < count; ++k) {
            const int b = bit();
            if (b < 0) return -1;
            v = v << 1 | b;
        }
        return v;
    }
    // Exp-Golomb ue(v); -1 when the data end first or the code is longer than 32 bits.
    int64_t ue() {
        int zeros = 0;
        for (;;) {
            const int b = bit();
            if (b < 0 || zeros > 31) return -1;
            if (b) break;
            ++zeros;
        }
        const int64_t v = bits(zeros);
        return v < 0 ? -1 : (int64_t(1) << zeros) - 1 + v;
    }
    // Signed Exp-Golomb se(v); false when the data end first.
    bool se(int64_t* out) {
        const int64_t k = ue();
        if (k < 0) return false;
        *out = (k & 1) ? (k + 1) / 2 : -(k / 2);
        return true;
    }

private:
    const uint8_t* p_;
    int n_;
    bool skip_;
    int i_ = 0;
    int bit_ = 0;
    uint8_t byte_ = 0;
};

}  // namespace codecbits
