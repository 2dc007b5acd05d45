#pragma once
// The campus link as the program starts it: reads the configuration and, when a broker
// is set, starts the link, the GUI-thread sampler and the command runner.
namespace fleet {
void startCampusLink();  // GUI thread, once
}  // namespace fleet
