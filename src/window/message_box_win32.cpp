// The warning box on Windows: the system's own message box.
#include <windows.h>

#include "gui_libraries.h"
#include "log.h"
#include "message_box.h"
#include "temporary_storage.h"

void show_message_box(String caption, String text) {
    // user32 is delay-loaded; a failure to load it is an error line instead of an exception.
    Gui_Libraries libraries = load_gui_libraries();
    if (!libraries.success) {
        log_error("Could not load %: %; the warning is not shown", libraries.failed_library, libraries.error);
        return;
    }
    MessageBoxW(nullptr, (const wchar_t *)temp_utf16(text), (const wchar_t *)temp_utf16(caption), MB_ICONWARNING);
}
