// Decoding of picture bytes that a sender pushes (or serves): the header check, the
// scaled decode, the turn and the fit. The first two bytes choose the rotation and
// the area; the rest are the picture.
#include <QCoreApplication>
#include <QImageReader>
#include <cstddef>
#include <cstdint>

#include "presentation/imageplayer/picturedecode.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);  // image format plugins
    // Keeps single runs fast; the limit itself is what the receiver relies on.
    QImageReader::setAllocationLimit(64);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const int rotations[] = {0, 90, 180, 270, 45, 361, -90, 30};
    const int rotation = rotations[data[0] & 7];
    const QSize area(32 + (data[1] & 0x0f) * 40, 18 + (data[1] >> 4) * 30);
    const QByteArray bytes(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));
    const QImage image = picturedecode::decodeFitted(bytes, rotation, area);
    if (!image.isNull()) {
        if (image.width() > area.width() || image.height() > area.height()) __builtin_trap();
        if (image.size() != picturedecode::fitSize(image.size(), area) &&
            image.width() != area.width() && image.height() != area.height())
            __builtin_trap();
    }
    return 0;
}
