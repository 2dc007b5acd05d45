#pragma once
// --help and --version, answered before anything of the receiver starts.

namespace tavora {
// The exit code when the command line asked only for help or the version, else -1.
// Other arguments are left for the application object (Qt's own options among them).
int answerCommandLine(int argc, char* argv[]);
}  // namespace tavora
