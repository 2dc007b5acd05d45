#pragma once
// Responsiveness probe for soak runs: with TAVORA_GUI_PROBE=1 in the environment a
// background thread posts a queued call to the GUI thread every 200 ms and logs, every
// 10 s, how long the longest of them waited ("gui probe: max wait N ms over M calls").
// TAVORA_GUI_PROBE_REPORT_MS sets another report interval.

namespace tavora {
void startGuiProbeIfAsked();
}  // namespace tavora
