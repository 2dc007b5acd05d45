#pragma once
// The crash file's text, shared by the helper and the in-handler fallback.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace crash {
constexpr const char* kVersion = "1.0.0.0831";
constexpr int kFramesWritten = 3;

struct Frame {
    std::string module = "N/A";
    std::string function = "N/A";
    std::string file = "N/A";
    std::string line = "N/A";
};

// "%08X" of a value, as the summary lines carry it.
std::string hex8(uint64_t value);
// The whole file content, CR LF line ends, at most three frames.
std::string crashText(uint64_t code, uint64_t address, uint64_t flags,
                      const std::vector<Frame>& frames);
// "crash-yyyy-MM-dd hh-mm-ss.log" for a broken-down local time.
std::string crashFileName(int year, int month, int day, int hour, int minute, int second);
}  // namespace crash
