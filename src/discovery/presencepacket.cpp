/*
 * Packs announcements and pictures into datagrams of fixed size and unpacks received picture
 * chunks. datagramType() tells the kinds of datagram apart; parseChunk() does not look at the type
 * itself, so a caller has to ask first. buildChunks() writes the same offsets that parseChunk()
 * reads, so a change to the layout must be made in both. No state is kept between calls.
 */
#include "discovery/presencepacket.h"

#include <QtEndian>

namespace presence {
namespace {
void put32(char* at, quint32 v) { qToBigEndian(v, at); }
void put64(char* at, quint64 v) { qToBigEndian(v, at); }
quint32 get32(const char* at) { return qFromBigEndian<quint32>(at); }
quint64 get64(const char* at) { return qFromBigEndian<quint64>(at); }
}  // namespace

QByteArray buildAnnouncement(const QString& deviceName, bool passwordStored) {
    QByteArray text = QByteArrayLiteral("OstrelBox516:") + deviceName.toUtf8() +
                      QByteArrayLiteral(":8121:25123:56789:sn=0x") +
                      QByteArray::number(passwordStored ? 0x7f : 0x3f, 16) +
                      QByteArrayLiteral(":8");
    // A name too long for the datagram is cut; the terminating zero always fits.
    text.truncate(kAnnouncementSize - 1);
    QByteArray datagram(kAnnouncementSize, '\0');
    memcpy(datagram.data(), text.constData(), size_t(text.size()));
    return datagram;
}

std::optional<quint32> datagramType(const QByteArray& datagram) {
    if (datagram.size() < 4) return std::nullopt;
    return get32(datagram.constData());
}

std::optional<Chunk> parseChunk(const QByteArray& datagram) {
    if (datagram.size() < kChunkHeaderSize) return std::nullopt;
    const char* d = datagram.constData();
    Chunk chunk;
    chunk.sequence = get64(d + 8);
    chunk.totalSize = get32(d + 16);
    chunk.index = get32(d + 20);
    chunk.lastIndex = get32(d + 24);
    chunk.timestamp = get64(d + 28);
    const quint32 length = get32(d + 36);
    chunk.rotation = qint32(get32(d + 40));
    // The size test at the top keeps the subtraction at zero or more, so the cast cannot wrap. A
    // 100-byte datagram leaves 56 bytes after the header, so a length of 57 is refused.
    if (length > quint32(kChunkPayload) || length > quint32(datagram.size() - kChunkHeaderSize))
        return std::nullopt;
    chunk.payload = datagram.mid(kChunkHeaderSize, int(length));
    return chunk;
}

QList<QByteArray> buildChunks(const QByteArray& picture, quint64 sequence, quint64 timestamp) {
    QList<QByteArray> chunks;
    const qsizetype size = picture.size();
    // For an empty picture, last would otherwise wrap to the largest quint32 and the loop would
    // run on.
    if (size == 0) return chunks;
    // 3000 bytes give full 2 and rest 200, so last is 2 and the chunks hold 1400, 1400 and 200
    // bytes; 2800 bytes give rest 0 and last 1.
    const qsizetype full = size / kChunkPayload, rest = size % kChunkPayload;
    const quint32 last = quint32(rest == 0 ? full - 1 : full);
    for (quint32 index = 0; index <= last; ++index) {
        const qsizetype offset = qsizetype(index) * kChunkPayload;
        const qsizetype length = qMin<qsizetype>(kChunkPayload, size - offset);
        QByteArray datagram(kChunkDatagram, '\0');
        char* d = datagram.data();
        put32(d, kTypeChunk);
        put32(d + 4, 1);
        put64(d + 8, sequence);
        put32(d + 16, quint32(size));
        put32(d + 20, index);
        put32(d + 24, last);
        put64(d + 28, timestamp);
        put32(d + 36, quint32(length));
        put32(d + 40, 0);
        memcpy(d + kChunkHeaderSize, picture.constData() + offset, size_t(length));
        chunks.append(datagram);
    }
    return chunks;
}
}  // namespace presence
