#pragma once
// The protocol's ports. Tests may move a service with TAVORA_PORT_<NAME> in the
// environment; the defaults never change.
#include <QByteArray>
#include <cstdlib>

namespace ports {
inline int fromEnvironment(const char* name, int fallback) {
    const char* value = std::getenv(name);
    if (!value || !*value) return fallback;
    int port = std::atoi(value);
    return port > 0 && port < 65536 ? port : fallback;
}
inline int control() { return fromEnvironment("TAVORA_PORT_CONTROL", 8121); }
inline int presence() { return fromEnvironment("TAVORA_PORT_PRESENCE", 48689); }
inline int mirrorData() { return fromEnvironment("TAVORA_PORT_MIRROR_DATA", 51030); }
inline int airplay() { return fromEnvironment("TAVORA_PORT_AIRPLAY", 51040); }
inline int touchMessage() { return fromEnvironment("TAVORA_PORT_TOUCH", 52020); }
inline int share() { return fromEnvironment("TAVORA_PORT_SHARE", 52443); }
inline int mirrorState() { return fromEnvironment("TAVORA_PORT_MIRROR_STATE", 52030); }
}  // namespace ports
