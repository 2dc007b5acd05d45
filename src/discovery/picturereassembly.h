#pragma once
// Puts pictures that senders stream to the presence port back together from their
// chunks. One state for the whole process (chunks of all senders), touched only by
// the presence thread. A picture is shown only when the one before it ended cleanly,
// so the first complete picture after a start or a loss is skipped.
#include <QByteArray>
#include <optional>

#include "discovery/presencepacket.h"

struct ReassembledPicture {
    QByteArray data;
    int rotation = 0;
};

class PictureReassembly {
public:
    // Bigger pictures (or chunks that claim them) are dropped: a 960 x 540 JPEG is
    // far smaller, and the buffer must not grow without end.
    static constexpr quint32 kMaxPictureSize = 16 * 1024 * 1024;

    std::optional<ReassembledPicture> push(const presence::Chunk& chunk);

    quint32 expectedIndex() const { return expected; }
    bool endedCleanly() const { return cleanEnd; }
    qsizetype buffered() const { return buffer.size(); }

private:
    quint32 expected = 0;
    bool cleanEnd = false;
    QByteArray buffer;
    quint32 previousTotal = 0;
    int previousRotation = 0;
};
