#pragma once
// Helpers of the shell's widget tests: the GUI-test helpers (spin, waitFor, near, ...)
// plus readable QString failure messages.
#include <QString>
#include <ostream>

#include "../presentation/guitest.h"

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
