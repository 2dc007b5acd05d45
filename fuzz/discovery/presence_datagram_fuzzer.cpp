// One input = a run of datagrams, each behind a 2-byte big-endian length, fed to the
// presence port's parsers in order; the reassembly keeps its state across them as the
// service does.
#include <cstddef>
#include <cstdint>

#include "discovery/picturereassembly.h"
#include "discovery/presencepacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PictureReassembly reassembly;
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t length =
            std::min<size_t>((size_t(data[at]) << 8) | data[at + 1], size - at - 2);
        const QByteArray datagram(reinterpret_cast<const char*>(data + at + 2), qsizetype(length));
        at += 2 + length;
        const auto type = presence::datagramType(datagram);
        if (!type || *type != presence::kTypeChunk) continue;
        if (auto chunk = presence::parseChunk(datagram)) {
            if (auto picture = reassembly.push(*chunk)) {
                // A picture ended by its last chunk has the size that chunk states; one
                // given up for by the first chunk of the next picture is the buffer so far.
                if (picture->data.size() > qsizetype(PictureReassembly::kMaxPictureSize) ||
                    (chunk->index > 0 && chunk->index == chunk->lastIndex &&
                     picture->data.size() != qsizetype(chunk->totalSize)))
                    __builtin_trap();
            }
        }
    }
    // The builder's output always parses back.
    const QByteArray picture(reinterpret_cast<const char*>(data),
                             qsizetype(std::min<size_t>(size, 5000)));
    for (const QByteArray& d : presence::buildChunks(picture, 1, 2))
        if (d.size() != presence::kChunkDatagram || !presence::parseChunk(d)) __builtin_trap();
    return 0;
}
