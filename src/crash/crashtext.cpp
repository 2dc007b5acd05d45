/*
 * Formats the crash file's text and name from plain values, with no file access of its own.
 */
#include "crash/crashtext.h"

#include <cinttypes>
#include <cstdio>

namespace crash {
std::string hex8(uint64_t value) {
    char buffer[32];
    // Eight digits is the minimum, not a limit: 0x1F gives "0000001F", and a 12-digit address is
    // printed in full.
    std::snprintf(buffer, sizeof buffer, "%08" PRIX64, value);
    return buffer;
}

std::string crashText(uint64_t code, uint64_t address, uint64_t flags,
                      const std::vector<Frame>& frames) {
    std::string text;
    text += "ErrorCode:" + hex8(code) + "\r\n";
    text += "Address:" + hex8(address) + "\r\n";
    text += "Flags:" + hex8(flags) + "\r\n";
    text += std::string("Version:") + kVersion + "\r\n";
    text += "CallStack:\r\n";
    int written = 0;
    for (const Frame& f : frames) {
        // The count is compared before it is raised, so three frames pass and the fourth ends the
        // loop.
        if (written++ == kFramesWritten) break;
        text += f.function + "():[" + f.module + "](File:" + f.file + "@Line" + f.line + ")\r\n";
    }
    return text;
}

std::string crashFileName(int year, int month, int day, int hour, int minute, int second) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "crash-%04d-%02d-%02d %02d-%02d-%02d.log", year, month,
                  day, hour, minute, second);
    return buffer;
}
}  // namespace crash
