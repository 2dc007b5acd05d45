#pragma once
// The native socket descriptor as it travels in queued signals from the listening
// thread to a connection thread.
#include <QtGlobal>

typedef qintptr tSocketDescriptor;
// Registered under this name by TavoraTCPServer (a built-in integer type underneath).
