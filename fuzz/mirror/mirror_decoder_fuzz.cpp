// The mirror decoder fed an arbitrary configuration and arbitrary access units: the
// key-frame scan and the failure handling must stay inside the buffers.
#include <QtGlobal>
#include <cstddef>
#include <cstdint>

#include "airplay/h264decoder.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = [] {
        qInstallMessageHandler(quiet);
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)init;
    if (size < 2) return 0;
    // First byte: configuration length; then units, each behind a one-byte length / 2.
    size_t configLength = data[0];
    if (configLength > size - 1) configLength = size - 1;
    H264Decoder decoder;
    decoder.open(data + 1, int(configLength));
    size_t i = 1 + configLength;
    int64_t sequence = 0;
    while (i < size) {
        size_t n = size_t(data[i++]) * 2 + 1;
        if (n > size - i) n = size - i;
        mirror::Packet p{QByteArray(reinterpret_cast<const char*>(data + i), qsizetype(n)),
                         sequence++};
        if (decoder.decode(p) && !decoder.frame().isValid()) __builtin_trap();
        i += n;
    }
    return 0;
}
