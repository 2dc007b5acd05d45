// Mirror packet reassembly of several connections from one sender, fed arbitrary bytes
// cut into arbitrary chunks. The input also chooses when a connection opens, closes
// or receives data while another connection is inside a hand-over (its sink call),
// which is what a reconnecting sender does while the old connection's thread waits on
// a full decode queue. Every hand-over must lie inside the announced payload.
#include <spdlog/spdlog.h>

#include <QtGlobal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "airplay/mirrorconnections.h"

namespace {
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool empty() const { return at >= size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
};

constexpr int kSlots = 3;       // connections open at once
constexpr int kMaxNesting = 3;  // hand-overs in progress at once

struct Fuzz;

struct CheckingSink : IMirrorPacketSink {
    Fuzz* fuzz = nullptr;
    void check(const uint8_t* d, int n);
    void mirrorConfig(const uint8_t* d, int n) override { check(d, n); }
    void mirrorPacket(const uint8_t* d, int n) override { check(d, n); }
};

struct Fuzz {
    explicit Fuzz(Input input)
        : in(input), connections([this](const QString&) {
              // The sinks call back into the run: the input decides what happens
              // while a packet is being handed over.
              auto sink = std::make_unique<CheckingSink>();
              sink->fuzz = this;
              return sink;
          }) {}

    Input in;
    MirrorConnections connections;
    // One identity per slot; a reopen gives the slot a fresh identity.
    int ids[kSlots] = {0, 0, 0};
    bool busy[kSlots] = {false, false, false};
    int nextId = 1;
    int depth = 0;

    const void* key(int slot) { return reinterpret_cast<const void*>(uintptr_t(ids[slot])); }

    // One operation: 0-3 data on a slot, 4 open (reconnect) a slot, 5 close a slot,
    // 6 hand-over ends (only inside a hand-over).
    bool step() {
        const uint8_t op = in.byte();
        const int slot = (op >> 4) % kSlots;
        switch (op & 7) {
            case 4:
                if (busy[slot]) return true;  // its thread is inside a hand-over
                if (ids[slot]) connections.close(key(slot));
                ids[slot] = nextId++;
                open(slot);
                return true;
            case 5:
                if (busy[slot] || !ids[slot]) return true;
                connections.close(key(slot));
                ids[slot] = 0;
                return true;
            case 6:
                return depth == 0;
            default: {
                if (busy[slot]) return true;  // one thread per connection
                if (!ids[slot]) {
                    ids[slot] = nextId++;
                    open(slot);
                }
                size_t n = size_t(in.byte()) * 16 + (op >> 3 & 1) * 4096 + 1;
                if (n > in.size - in.at) n = in.size - in.at;
                if (n == 0) return true;
                // The chunk is taken before the hand-overs inside it read further.
                const char* chunk = reinterpret_cast<const char*>(in.data + in.at);
                in.at += n;
                busy[slot] = true;
                connections.receive(key(slot), QStringLiteral("127.0.0.9"), chunk, qsizetype(n));
                busy[slot] = false;
                return true;
            }
        }
    }
    void open(int slot) { connections.open(key(slot), QStringLiteral("127.0.0.9")); }
    // While one connection hands a packet over, others may run.
    void duringHandOver() {
        if (depth >= kMaxNesting) return;
        ++depth;
        while (!in.empty() && step()) {
        }
        --depth;
    }
};

void CheckingSink::check(const uint8_t* d, int n) {
    if (n <= 0 || n > mirrorhandler::DATA_MEMORY_LEN - mirrorhandler::kHeaderLength) abort();
    volatile uint8_t sum = 0;
    for (int i = 0; i < n; i += 97)
        sum = uint8_t(sum + d[i]);
    sum = d[n - 1];
    (void)sum;
    if (fuzz) fuzz->duringHandOver();
    // The payload must still be readable after the others ran.
    sum = d[0];
    sum = d[n - 1];
}

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = [] {
        qInstallMessageHandler(quiet);
        spdlog::set_level(spdlog::level::off);
        return true;
    }();
    (void)init;
    Fuzz fuzz(Input{data, size});
    while (!fuzz.in.empty())
        fuzz.step();
    return 0;
}
