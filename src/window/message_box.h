// The system's warning box: the caption, the text and an OK button. Blocks the calling
// thread until the player dismisses it; without a desktop to show it on it returns at once.
#pragma once

#include "types.h"

void show_message_box(String caption, String text);
