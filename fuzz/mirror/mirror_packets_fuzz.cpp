// Mirror packet reassembly fed arbitrary bytes cut into arbitrary chunks, with
// reconnects in between: every hand-over must lie inside the announced payload.
#include <QtGlobal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "airplay/mirrorhandler.h"

namespace {
struct CheckingSink : IMirrorPacketSink {
    void check(const uint8_t* d, int n) {
        if (n <= 0 || n > mirrorhandler::DATA_MEMORY_LEN - mirrorhandler::kHeaderLength) abort();
        volatile uint8_t sum = 0;
        for (int i = 0; i < n; i += 97)
            sum = uint8_t(sum + d[i]);
        (void)sum;
        sum = d[n - 1];
    }
    void mirrorConfig(const uint8_t* d, int n) override { check(d, n); }
    void mirrorPacket(const uint8_t* d, int n) override { check(d, n); }
};
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = [] {
        qInstallMessageHandler(quiet);
        return true;
    }();
    (void)init;
    static CheckingSink sink;
    static mirrorhandler handler(QStringLiteral("127.0.0.9"), &sink);
    handler.reset();
    // Each round: one control byte (chunk length / 4, top value = reconnect), then the chunk.
    size_t i = 0;
    while (i < size) {
        const uint8_t control = data[i++];
        if (control == 0xff) {
            handler.reset();
            continue;
        }
        size_t n = size_t(control) * 4 + 1;
        if (n > size - i) n = size - i;
        handler.process(reinterpret_cast<const char*>(data + i), int(n));
        if (handler.buffered() < 0 || handler.buffered() > mirrorhandler::DATA_MEMORY_LEN) abort();
        i += n;
    }
    return 0;
}
