// The mirror decoder fed an arbitrary configuration and arbitrary access units: the
// key-frame scan, the picture-size check and the failure handling must stay inside the
// buffers, and no picture beyond the stream's size limit may come out.
#include <QtGlobal>
#include <cstddef>
#include <cstdint>

#include "airplay/h264decoder.h"
#include "airplay/picturesize.h"

extern "C" {
#include <libavcodec/codec_id.h>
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
    // First byte: configuration length (a mirror stream), or 0xfe / 0xff for a share of
    // H.264 / VP9 with no configuration; then units, each behind a one-byte length / 2.
    size_t configLength = data[0] >= 0xfe ? 0 : data[0];
    if (configLength > size - 1) configLength = size - 1;
    H264Decoder decoder;
    picture::Limit limit = picture::kMirror;
    if (data[0] >= 0xfe) {
        decoder.openCodec(data[0] == 0xff ? AV_CODEC_ID_VP9 : AV_CODEC_ID_H264);
        limit = picture::kShare;
    } else {
        decoder.open(data + 1, int(configLength));
    }
    size_t i = 1 + configLength;
    int64_t sequence = 0;
    while (i < size) {
        size_t n = size_t(data[i++]) * 2 + 1;
        if (n > size - i) n = size - i;
        mirror::Packet p{QByteArray(reinterpret_cast<const char*>(data + i), qsizetype(n)),
                         sequence++};
        if (decoder.decode(p)) {
            const mirror::VideoFrame f = decoder.frame();
            if (!f.isValid() || !picture::fits(limit, f.width(), f.height())) __builtin_trap();
        }
        i += n;
    }
    return 0;
}
