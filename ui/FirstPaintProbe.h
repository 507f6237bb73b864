#pragma once
// A probe for start-up benchmarks: with VESTIBAR_FIRST_PAINT_PROBE=1 in the environment, the first dialog
// that has painted itself prints one line on standard output ("first-paint vmhwm_kib=N webengine=0|1
// dialog=CLASS size=WxH") and is closed, so the program ends the way it ends when the player closes it;
// with 2 it is closed a second later, for a benchmark that watches the window from outside.

class QApplication;

namespace ui {

// Does nothing unless the environment asks for the probe.
void InstallFirstPaintProbe(QApplication& application);

} // namespace ui
