#pragma once
// A new random password (ten letters or digits easy to read), from the system's
// generator.
#include <QString>

namespace settings {
QString randomPassword();
}  // namespace settings
