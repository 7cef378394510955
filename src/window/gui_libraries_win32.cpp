// The process-wide settings the window's system DLLs bring on Windows. The calls declared
// dllimport read their target from the generated __imp_ slots, so korvane.exe's import
// table holds none of these DLLs.
#include <windows.h>
#include <mmsystem.h>

#include "gui_libraries_internal.h"

void platform_prepare_gui_process() {
    // NOTE: both settings are process-wide and only windows need them: DPI awareness keeps
    // a window at its size in pixels on a high-DPI screen, and the 1 ms timer keeps the
    // frame loop's 10 ms sleeps near 10 ms. The up-to-date start makes no window, so they
    // are made here, not at start.
    SetProcessDPIAware();
    timeBeginPeriod(1);
}
