#pragma once
// Reassembles the header-framed H.264 packets of one mirror-data connection from the
// chunks the transport delivers, and hands codec configurations and access units to
// a sink. Plain class: one instance per connection, used by that connection's thread
// only.
//
// Wire format, all multi-byte fields little-endian:
//
//   0       4      6      8          12         16            128
//   +-------+------+------+----------+----------+-------------+-------------...
//   | size  | type | opt  | ts frac  | ts secs  | reserved    | payload (size)
//   +-------+------+------+----------+----------+-------------+-------------...
//   type 256: codec configuration (SPS/PPS), 257: one access unit, others ignored.
#include <QString>
#include <cstdint>
#include <memory>

// The bytes handed over are valid for the duration of the call only.
class IMirrorPacketSink {
public:
    virtual ~IMirrorPacketSink() = default;
    virtual void mirrorConfig(const uint8_t* data, int length) = 0;
    virtual void mirrorPacket(const uint8_t* data, int length) = 0;
};

class mirrorhandler {
public:
    static constexpr int DATA_MEMORY_LEN = 1048576;
    static constexpr int kHeaderLength = 128;
    static constexpr uint16_t kTypeConfig = 256;
    static constexpr uint16_t kTypeVideo = 257;

    explicit mirrorhandler(const QString& address, IMirrorPacketSink* sink = nullptr);
    mirrorhandler(const mirrorhandler&) = delete;
    mirrorhandler& operator=(const mirrorhandler&) = delete;

    void setSink(IMirrorPacketSink* sink) { sink_ = sink; }
    void setOwnedSink(std::unique_ptr<IMirrorPacketSink> sink) {
        ownedSink_ = std::move(sink);
        sink_ = ownedSink_.get();
    }
    // Discards a partial packet; the next chunk must start at a header.
    void reset();
    void process(const char* chunk, int length);

    int buffered() const { return buffered_; }
    const QString& address() const { return address_; }

private:
    bool reserve(int needed);

    // Accumulation buffer, grown as packets need it up to DATA_MEMORY_LEN: an idle or
    // small-packet connection does not hold a whole MiB.
    std::unique_ptr<uint8_t[]> data_;
    int capacity_ = 0;
    int buffered_ = 0;
    QString address_;
    IMirrorPacketSink* sink_ = nullptr;
    std::unique_ptr<IMirrorPacketSink> ownedSink_;
};
