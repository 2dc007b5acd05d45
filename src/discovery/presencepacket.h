#pragma once
// Wire formats of the presence port (UDP 48689).
//
// Every datagram starts with a 32-bit big-endian type: 0 probe, 26 screen-picture
// request, 1 picture chunk.
//
// Announcement (1024 bytes, zero padded):
//   "OstrelBox516:<name>:8121:25123:56789:sn=0x<3f|7f>:8" NUL 0...
//
// Picture chunk, big-endian, 44-byte header + payload (the receiver always sends 1450
// bytes, zero filled after the payload):
//   0 type=1 | 4 1 | 8 sequence (8) | 16 total size | 20 chunk index | 24 last index
//   28 time stamp ms (8) | 36 payload length (<= 1400) | 40 rotation | 44 payload
#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace presence {
constexpr int kAnnouncementSize = 1024;
constexpr int kChunkHeaderSize = 44;
constexpr int kChunkPayload = 1400;
constexpr int kChunkDatagram = 1450;
constexpr quint32 kTypeProbe = 0;
constexpr quint32 kTypeChunk = 1;
constexpr quint32 kTypePictureRequest = 26;

QByteArray buildAnnouncement(const QString& deviceName, bool passwordStored);

// The type of a datagram, or nothing when it is shorter than 4 bytes.
std::optional<quint32> datagramType(const QByteArray& datagram);

struct Chunk {
    quint64 sequence = 0;
    quint32 totalSize = 0;
    quint32 index = 0;
    quint32 lastIndex = 0;
    quint64 timestamp = 0;
    qint32 rotation = 0;
    QByteArray payload;
};

// A received chunk; nothing for datagrams shorter than the header or whose payload
// length exceeds the bytes received (or the 1400-byte limit).
std::optional<Chunk> parseChunk(const QByteArray& datagram);

// The 1450-byte datagrams that carry one picture; empty for an empty picture.
QList<QByteArray> buildChunks(const QByteArray& picture, quint64 sequence, quint64 timestamp);
}  // namespace presence
