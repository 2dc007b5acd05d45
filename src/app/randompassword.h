#pragma once
// A new random password of the receiver's usual form (four digits), from the system's
// generator.
#include <QString>

namespace settings {
QString randomPassword();
}  // namespace settings
