// The platform-neutral pieces of the operating-system layer: the table, filled once from
// the platform's calls and the runtime's, and the warning box's log line.
#include "updater_os.h"

#include "error_box.h"
#include "file_times.h"
#include "library.h"
#include "log.h"
#include "message_box.h"
#include "os.h"
#include "updater_os_platform.h"

// Filled once during static initialization; tests replace the whole table to watch the calls.
Updater_Os g_updater_os = platform_updater_os();

// A step with success set and every other field left at its default.
File_Step platform_os::succeeded() {
    File_Step result;
    result.success = true;
    return result;
}

// Reads last_error at once, so it must be called right after the failing system call; `step` names
// that call in report_file_step's error line.
File_Step platform_os::failed(const char *step) {
    File_Step result;
    result.error_code = last_error();
    result.failed_step = step;
    return result;
}

// Updater_Os has no default values, so a field not assigned here would hold an indeterminate
// pointer. Each field is assigned exactly once.
Updater_Os platform_updater_os() {
    using namespace platform_os;
    Updater_Os os;
    os.show_message_box = show_message_box;
    os.start_process = start_process;
    os.start_process_with_argument = start_process_with_argument;
    os.program_file = executable_path;
    os.set_file_write_time = set_file_write_time;
    os.path_exists = path_exists;
    os.query_file_times = query_file_times;
    os.read_small_file = read_small_file;
    os.remove_file = remove_file;
    os.query_free_space = query_free_space;
    os.allocated_size = allocated_size;
    os.open_temporary = open_temporary;
    os.preallocate = preallocate;
    os.write_temporary = write_temporary;
    os.truncate_temporary = truncate_temporary;
    os.start_writeback = start_writeback;
    os.map_temporary = map_temporary;
    os.unmap_temporary = unmap_temporary;
    os.flush_temporary = flush_temporary;
    os.close_temporary = close_temporary;
    os.rename_into_place = rename_into_place;
    os.make_writable = make_writable;
    os.put_in_place = put_in_place;
    os.replace_program_file = replace_program_file;
    os.map_file = map_file_read_only;
    os.unmap_file = unmap_file;
    os.load_library = load_library;
    os.unload_library = close_library;
    os.find_procedure = library_procedure;
    os.last_error = last_error;
    os.lock_instance = lock_instance;
    os.check_server_certificate = check_server_certificate;
    os.sleep_milliseconds = sleep_milliseconds;
    return os;
}

// Logged first, so the text is in the log even while the box blocks until the player dismisses it.
void show_warning(String text) {
    log_error("%", text);
    g_updater_os.show_message_box(MESSAGE_BOX_CAPTION, text);
}
