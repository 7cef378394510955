// The platform files' half of the operating-system table: updater_os_linux.cpp and
// updater_os_win32.cpp each define these, and updater_os.cpp fills the table from them.
// What each call promises is said at its slot in Updater_Os.
#pragma once

#include "updater_os.h"

namespace platform_os {

Process_Start start_process(String path);
Process_Start start_process_with_argument(String path, String argument);
bool path_exists(String name);
s64 read_small_file(String name, u8 *buffer, s64 capacity);
File_Step remove_file(String name);
Free_Space query_free_space(String folder);
s64 allocated_size(String name);
Temporary_Open open_temporary(String name, bool keep_existing);
bool preallocate(Temporary_File file, s64 size);
File_Step write_temporary(Temporary_File file, String data);
File_Step truncate_temporary(Temporary_File file);
void start_writeback(Temporary_File file, s64 offset, s64 count);
Temporary_Mapping map_temporary(Temporary_File file, s64 size);
void unmap_temporary(Temporary_Mapping *mapping);
File_Step flush_temporary(Temporary_File file);
void close_temporary(Temporary_File file);
File_Step rename_into_place(Temporary_File file, String from, String to);
File_Step make_writable(String name);
File_Step put_in_place(String from, String to);
File_Step replace_program_file(String from, String to);
#ifdef _WIN32
// put_in_place's one rename that replaces `to`, where the system offers it.
File_Step replace_in_one_rename(String from, String to);
#endif
Library_Load load_library(String name);
s64 last_error();  // errno, or GetLastError
Instance_Lock lock_instance(String name);
// The table's check_server_certificate: null where libcurl's check is the whole check.
extern Certificate_Check (*const check_server_certificate)(const curl_tlssessioninfo *session, String host);

// The results of a step: a success, or the named call's failure with the system's last
// error code.
File_Step succeeded();
File_Step failed(const char *step);

}  // namespace platform_os
