#pragma once
// The receiver's working directory: an empty folder of its own (0700, under the
// runtime directory), never the folder it was started in, which is often the user's
// home. Nothing is meant to be opened by a relative path; should a library still do
// so, it finds nothing of the user's there.
#include <QString>

namespace tavora {
// The folder to work in: <runtime dir>/TavoraServer-work, created 0700 when missing.
QString privateWorkDirectory();
// Changes into privateWorkDirectory() (or a new temporary folder when that fails);
// returns the folder now current, empty when no change was possible.
QString enterPrivateWorkDirectory();
}  // namespace tavora
