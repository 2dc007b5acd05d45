#pragma once
// The X keysym of each named key, shared by the backends that inject by keysym.
#include "platform/inputbackend.h"

namespace platform {
// 0 (NoSymbol) for a key with no keysym.
unsigned long keysymOf(Key key);
}  // namespace platform
