/*
 * Loads recorded audio test data from the fixtures directory and wraps payloads as RTP packets, so
 * tests can feed a stream and compare the decoded samples with the reference.
 */
#pragma once
// The shared AAC-ELD fixture: access units and the reference PCM.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fixtures {
inline std::string dir() { return TAVORA_FIXTURES_DIR; }

// A file that cannot be opened yields an empty vector, not an error.
inline std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::vector<unsigned char>> eldFrames() {
    std::vector<unsigned char> all = readFile(dir() + "/tone_eld.frames");
    std::vector<std::vector<unsigned char>> frames;
    size_t pos = 0;
    while (pos + 2 <= all.size()) {
        // Each unit follows a two-byte big-endian length: 01 2C means 300 bytes.
        size_t n = (size_t(all[pos]) << 8) | all[pos + 1];
        pos += 2;
        // A unit cut short by the end of the file is dropped.
        if (pos + n > all.size()) break;
        frames.emplace_back(all.begin() + long(pos), all.begin() + long(pos + n));
        pos += n;
    }
    return frames;
}

inline std::vector<int16_t> referencePcm() {
    std::vector<unsigned char> bytes = readFile(dir() + "/tone_ref.s16");
    // Samples are little-endian pairs; an odd last byte is ignored.
    std::vector<int16_t> pcm(bytes.size() / 2);
    for (size_t i = 0; i < pcm.size(); i++)
        pcm[i] = int16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return pcm;
}

// An RTP datagram around one access unit.
inline std::vector<unsigned char> rtp(uint16_t seq, const std::vector<unsigned char>& payload,
                                      uint32_t timestamp = 0) {
    // Bytes 8 to 11, the SSRC in RTP, stay zero.
    std::vector<unsigned char> p(12);
    p[0] = 0x80;
    p[1] = 0x60;
    // Header fields are big-endian: sequence 0x1234 is stored as 12 34.
    p[2] = uint8_t(seq >> 8);
    p[3] = uint8_t(seq);
    p[4] = uint8_t(timestamp >> 24);
    p[5] = uint8_t(timestamp >> 16);
    p[6] = uint8_t(timestamp >> 8);
    p[7] = uint8_t(timestamp);
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}
}  // namespace fixtures
