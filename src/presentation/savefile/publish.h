#pragma once
// Gives a complete received file its name in the save folder without ever replacing
// what is there: the first free one of "name.ext", "name (1).ext", "name (2).ext", ...
#include <QString>

namespace publish {
// The n-th candidate name (0: the name itself). The suffix is what follows the last
// dot of the name, unless the name starts with it.
QString candidate(const QString& fileName, int n);
// Moves from (a file in directory) to the first free candidate of fileName there.
// Returns the path it got, or an empty string (errno-style reason in *why).
QString moveToFreeName(const QString& from, const QString& directory, const QString& fileName,
                       QString* why = nullptr);
}  // namespace publish
