#include "airplay/mirrorhandler.h"

#include <spdlog/spdlog.h>

#include <QtGlobal>
#include <cstring>
#include <new>

#include "app/config.h"

namespace {
constexpr int kInitialCapacity = 64 * 1024;

uint32_t readLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t readLe16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
}  // namespace

mirrorhandler::mirrorhandler(const QString& address, IMirrorPacketSink* sink)
    : address_(address), sink_(sink) {
    spdlog::info("mirrorhandler contructor");
}

bool mirrorhandler::reserve(int needed) {
    if (needed <= capacity_) return true;
    int cap = qMax(capacity_, kInitialCapacity);
    while (cap < needed)
        cap = cap > DATA_MEMORY_LEN / 2 ? DATA_MEMORY_LEN : cap * 2;
    std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[size_t(cap)]);
    if (!grown) return false;
    if (buffered_ > 0) std::memcpy(grown.get(), data_.get(), size_t(buffered_));
    data_ = std::move(grown);
    capacity_ = cap;
    return true;
}

void mirrorhandler::reset() {
    buffered_ = 0;
    TAVORA_LOG("mirror handler reset");
}

void mirrorhandler::process(const char* chunk, int length) {
    if (length <= 0 || !chunk || int64_t(buffered_) + length > DATA_MEMORY_LEN) {
        TAVORA_LOG(" data_length + bytes_length > DATA_MEMORY_LEN  %d,data_length %d", length,
                   buffered_);
        return;
    }
    if (!reserve(buffered_ + length)) {
        TAVORA_LOG("mirror handler out of memory, chunk of %d dropped", length);
        return;
    }
    std::memcpy(data_.get() + buffered_, chunk, size_t(length));
    buffered_ += length;

    int offset = 0;
    while (buffered_ - offset >= kHeaderLength) {
        const uint8_t* header = data_.get() + offset;
        const uint32_t size = readLe32(header);
        const uint16_t type = readLe16(header + 4);
        // Anything larger can never fit the buffer; it waits like any incomplete packet
        // and the overflow rule applies to the chunks behind it.
        if (size > uint32_t(DATA_MEMORY_LEN - kHeaderLength)) break;
        if (int64_t(buffered_ - offset) < int64_t(kHeaderLength) + size) break;
        offset += kHeaderLength + int(size);
        // A zero size is consumed as an empty packet: waiting on it would stall the
        // stream until the sender reconnects, and an empty access unit would tell the
        // decoder to drain, so nothing is handed over.
        if (size == 0) continue;
        // Handed over in place: nothing else touches this buffer during the call.
        const uint8_t* payload = header + kHeaderLength;
        if (type == kTypeConfig) {
            TAVORA_LOG("this is sps pps len is %d", int(size));
            if (sink_) sink_->mirrorConfig(payload, int(size));
        } else if (type == kTypeVideo) {
            if (sink_) sink_->mirrorPacket(payload, int(size));
        }
    }
    if (offset > 0) {
        buffered_ -= offset;
        if (buffered_ > 0) std::memmove(data_.get(), data_.get() + offset, size_t(buffered_));
    }
}
