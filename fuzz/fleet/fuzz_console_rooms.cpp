// One input as a sequence of broker messages to the console: a topic length byte, the
// topic, a payload length (two bytes), the payload; the table keeps to its bounds.
#include <cstdint>
#include <cstdlib>

#include "fleetconsole/roomtable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    console::RoomTable table;
    size_t at = 0;
    qint64 now = 1767500000000;
    while (at + 3 <= size) {
        const size_t topicLength = data[at++];
        const size_t payloadLength = size_t(data[at]) << 8 | data[at + 1];
        at += 2;
        if (at + topicLength + payloadLength > size) break;
        const QByteArray topic(reinterpret_cast<const char*>(data + at), qsizetype(topicLength));
        const QByteArray payload(reinterpret_cast<const char*>(data + at + topicLength),
                                 qsizetype(payloadLength));
        at += topicLength + payloadLength;
        const QString id = table.take(topic, payload, now++);
        if (!id.isEmpty() && table.room(id)) {
            if (int(table.room(id)->events.size()) > console::RoomTable::kMaxEvents) std::abort();
            table.detail(id);
        }
    }
    table.list(QString());
    table.metrics();
    return 0;
}
