// The warning box on Windows: the system's own message box.
#include <windows.h>

#include "gui_libraries.h"
#include "log.h"
#include "message_box.h"
#include "temporary_storage.h"

Gui_Libraries prepare_message_box() {
    // user32 is bound lazily like the window's other DLLs: loaded here, a missing one is an
    // error line, where the first call into it would end the process.
    Gui_Libraries libraries = load_gui_library("user32.dll");
    // NOTE: process-wide, and made for windows too (load_gui_libraries); setting it twice
    // changes nothing. The timer resolution stays with the frame loop that needs it.
    if (libraries.success) SetProcessDPIAware();
    return libraries;
}

void show_message_box(String caption, String text) {
    Gui_Libraries libraries = prepare_message_box();
    if (!libraries.success) {
        log_error("Could not load %: %; the warning is not shown", libraries.failed_library, libraries.error);
        return;
    }
    MessageBoxW(nullptr, (const wchar_t *)temp_utf16(text), (const wchar_t *)temp_utf16(caption), MB_ICONWARNING);
}
