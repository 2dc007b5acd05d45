#pragma once
// The receiver injects keys and pointer and saves files for hosts on the LAN, so it does
// not run with the superuser's rights unless whoever starts it says so explicitly
// (containers and test rigs that only have root).

#include <string>

namespace tavora {
// Whether `--allow-root` is among the arguments or TAVORA_ALLOW_ROOT is "1".
bool rootAllowed(int argc, char* argv[], const char* allowRootVariable);

// The one-line reason to refuse a start with the effective user id `euid`, or empty
// when the start may go on.
std::string rootRefusal(unsigned euid, bool allowed);
}  // namespace tavora
