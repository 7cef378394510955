// What the lazily bound libraries ask of each platform (gui_libraries_linux.cpp,
// gui_libraries_win32.cpp).
#pragma once

// Process-wide settings only windows need, made once the libraries are in.
void platform_prepare_gui_process();
