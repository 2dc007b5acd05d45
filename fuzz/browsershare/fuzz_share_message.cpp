// One input through every parser of the share port: the first byte picks which
// (request head, text message, binary chunk); a chunk that parses must encode back
// to the same bytes.
#include <cstdint>
#include <cstdlib>

#include "browsershare/sharerequest.h"
#include "browsershare/sharewire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    switch (data[0] % 3) {
        case 0:
            share::parseRequestHead(bytes);
            break;
        case 1: {
            const share::TextMessage m = share::parseText(QString::fromUtf8(bytes));
            if (m.type == share::TextType::Hello && m.hello.name.size() > share::kMaxNameChars)
                std::abort();
            if ((m.type == share::TextType::Hello || m.type == share::TextType::Check) &&
                m.hello.password.size() > share::kMaxPasswordChars)
                std::abort();
            if (m.type == share::TextType::Check && !m.hello.name.isEmpty()) std::abort();
            break;
        }
        default:
            if (const auto chunk = share::parseChunk(bytes)) {
                if (share::encodeChunk(*chunk) != bytes) std::abort();
            }
            break;
    }
    return 0;
}
