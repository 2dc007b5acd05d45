#pragma once
// The system's own input and volume backends.
#include <memory>

#include "platform/inputbackend.h"

namespace platform {
std::unique_ptr<IInputBackend> makeInputBackend();
std::unique_ptr<ISystemVolume> makeSystemVolume();
}  // namespace platform
