// The platform-neutral pieces of the operating-system layer: the table itself and the
// warning box's log line.
#include "updater_os.h"

#include "error_box.h"
#include "log.h"
#include "print.h"

Updater_Os g_updater_os = platform_updater_os();


void show_warning(String text) {
    log_error("%", text);
    g_updater_os.show_message_box(MESSAGE_BOX_CAPTION, text);
}
