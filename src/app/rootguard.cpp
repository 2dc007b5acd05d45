#include "app/rootguard.h"

#include <cstring>

namespace tavora {

bool rootAllowed(int argc, char* argv[], const char* allowRootVariable) {
    if (allowRootVariable && std::strcmp(allowRootVariable, "1") == 0) return true;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--allow-root") == 0) return true;
    return false;
}

std::string rootRefusal(unsigned euid, bool allowed) {
    if (euid != 0 || allowed) return {};
    return "TavoraServer: refusing to run as root (senders on the network could drive the PC "
           "with root's rights); start it as a normal user, or pass --allow-root or set "
           "TAVORA_ALLOW_ROOT=1 where only root exists\n";
}

}  // namespace tavora
