// The window's system libraries on Linux: nothing to set up beyond loading them.
#include "gui_libraries_internal.h"

void platform_prepare_gui_process() {}  // X11 has no process-wide DPI or timer setting
