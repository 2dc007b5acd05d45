#pragma once
// SIGTERM, SIGINT and SIGHUP (a session logging out, a service manager, Ctrl+C) end
// the event loop the way the tray's Exit does, so the log is flushed and the
// single-instance lock released. A second such signal, or an exit that is still
// running after `deadlineMs`, ends the process at once.

namespace tavora {
void quitOnTerminationSignals(int deadlineMs);
}  // namespace tavora
