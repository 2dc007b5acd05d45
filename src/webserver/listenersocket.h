#pragma once
// Binding the listening socket ourselves gives the real error text for the log.
#include <QString>

namespace webserver {
// A listening TCP socket on host:port (empty host: all IPv4 addresses), or -1 with
// the reason in `error`.
int openListeningSocket(const QString& host, int port, QString& error);
// The port a bound socket listens on.
int boundPort(int socket);
}  // namespace webserver
