/*
 * Joins chunks by following their indexes: expected holds the last index taken, buffer the payload
 * so far, and cleanEnd whether the current picture may be delivered. A jump in the index clears
 * cleanEnd, and the end of that picture sets it again for the next one.
 */
#include "discovery/picturereassembly.h"

std::optional<ReassembledPicture> PictureReassembly::push(const presence::Chunk& chunk) {
    if (chunk.totalSize > kMaxPictureSize || chunk.index > chunk.lastIndex ||
        quint64(chunk.lastIndex) * presence::kChunkPayload >
            quint64(kMaxPictureSize) + presence::kChunkPayload)
        return std::nullopt;
    std::optional<ReassembledPicture> delivered;
    const quint32 index = chunk.index;
    if (buffer.size() + chunk.payload.size() > qsizetype(kMaxPictureSize)) {
        // A stream that never ends its picture: give the picture up.
        buffer.clear();
        cleanEnd = false;
    }
    // With lastIndex 3, chunks 0, 1 and 2 leave expected at 2 and chunk 3 ends the picture here.
    // Had chunk 2 been lost, the size check would withhold it.
    if (expected > 0 && expected < chunk.lastIndex && index == chunk.lastIndex) {
        expected = 0;
        buffer.append(chunk.payload);
        if (cleanEnd && buffer.size() == qsizetype(chunk.totalSize))
            delivered = ReassembledPicture{buffer, previousRotation};
        cleanEnd = true;
        buffer.clear();
    } else if (index == 0 && expected == 0) {
        buffer.append(chunk.payload);
    } else if (index > 0 && index == expected + 1) {
        expected = index;
        buffer.append(chunk.payload);
    } else if (index != 0 || expected < 1) {
        expected = index;
        cleanEnd = false;
    } else {
        expected = 0;
        if (cleanEnd && buffer.size() > qsizetype(previousTotal) + 2500)
            delivered = ReassembledPicture{buffer, previousRotation};
        cleanEnd = true;
        buffer.clear();
        buffer.append(chunk.payload);
    }
    // Updated last, so the branches above still see the preceding chunk's values.
    previousTotal = chunk.totalSize;
    previousRotation = chunk.rotation;
    return delivered;
}
