// The system's warning box: the caption, the text and an OK button. Blocks the calling
// thread until the player dismisses it; without a desktop to show it on it returns at once.
#pragma once

#include "gui_libraries.h"
#include "types.h"

void show_message_box(String caption, String text);

// What show_message_box does first: loads the one system library the box is drawn with
// (Xlib, user32) and no other, so that a missing OpenGL or input library does not silence
// a warning. On Windows the process is made DPI aware as for a window, so the box is not
// scaled up blurred on a high-DPI screen.
Gui_Libraries prepare_message_box();
