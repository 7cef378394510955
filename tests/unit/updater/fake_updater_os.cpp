// The fake operating system of the update driver's tests: its files live in memory, its
// loader hands out the fake libcurl.
#include "fake_updater_os.h"

#include "embedded_files.h"
#include "update_run.h"

#include <algorithm>
#include <cstring>

Fake_Os fake_os;

namespace {


void show_message_box(String, String text) { fake_os.boxes.emplace_back(text.view()); }

Process_Start start_process(String path) {
    fake_os.started.emplace_back(path.view());
    fake_os.calls.push_back("start " + std::string(path.view()));
    Process_Start result;
    result.success = !fake_os.start_fails;
    result.error_code = fake_os.start_fails ? 2 : 0;
    return result;
}

File_Time_Set fake_set_file_write_time(String name, u64 ticks) {
    fake_os.times_set.emplace_back(std::string(name.view()), ticks);
    fake_os.file_ticks[std::string(name.view())] = ticks;
    return {true, true, 0};
}

bool path_exists(String name) {
    for (const std::string &absent : fake_os.absent_paths) {
        if (absent == name.view()) return false;
    }
    if (name == get_file_path(Libcurl)) return true;
    std::string key(name.view());
    return fake_os.present.count(key) > 0 || fake_os.files.count(key) > 0;
}

File_Times fake_query_file_times(String name) {
    std::string key(name.view());
    File_Times times;
    if (!fake_os.present.count(key) && !fake_os.files.count(key)) return times;
    times.size = fake_os.files.count(key) ? (s64)fake_os.files[key].size() : 0;
    times.write_ticks = fake_os.file_ticks.count(key) ? fake_os.file_ticks[key] : 0;
    times.success = true;
    return times;
}

File_Step put_in_place(String from, String to, String aside) {
    fake_os.put_in_place.push_back(std::string(from.view()) + " -> " + std::string(to.view()) + " (" +
                                std::string(aside.view()) + ")");
    fake_os.calls.push_back("put_in_place " + std::string(from.view()));
    File_Step result;
    if (fake_os.put_in_place_fails) {
        result.error_code = 13;
        result.failed_step = "rename";
        return result;
    }
    fake_os.present.erase(std::string(from.view()));
    fake_os.present.insert(std::string(to.view()));
    auto moved = fake_os.files.find(std::string(from.view()));
    if (moved != fake_os.files.end()) {
        fake_os.files[std::string(to.view())] = moved->second;
        fake_os.files.erase(std::string(from.view()));
    }
    result.success = true;
    return result;
}

s64 read_small_file(String name, u8 *buffer, s64 capacity) {
    auto found = fake_os.files.find(std::string(name.view()));
    if (found == fake_os.files.end()) return -1;
    s64 count = std::min<s64>(capacity, (s64)found->second.size());
    memcpy(buffer, found->second.data(), (size_t)count);
    return count;
}

File_Step ok_step() {
    File_Step step;
    step.success = true;
    return step;
}

File_Step failed_step(const char *name, s64 code) {
    File_Step step;
    step.failed_step = name;
    step.error_code = code;
    return step;
}

File_Step remove_file(String name) {
    std::string key(name.view());
    // Only a removal that finds something is worth a line in the order of calls.
    if (fake_os.files.count(key) || fake_os.present.count(key)) fake_os.calls.push_back("remove " + key);
    fake_os.files.erase(key);
    fake_os.present.erase(key);
    return ok_step();
}

std::vector<std::string> open_names;  // by handle value
std::vector<std::pair<std::string, const char *>> open_mappings;  // name, first byte

std::string &file_of(Temporary_File handle) { return fake_os.files[open_names[(size_t)handle.value]]; }

Temporary_Open open_temporary(String name, bool keep_existing) {
    Temporary_Open result;
    std::string key(name.view());
    bool exists = fake_os.files.count(key) != 0;
    if (exists != keep_existing) {
        result.step = failed_step("open", 17);
        return result;
    }
    fake_os.files[key];
    result.size = (s64)fake_os.files[key].size();
    result.handle.value = (s64)open_names.size();
    open_names.push_back(key);
    result.step = ok_step();
    return result;
}

Library_Load load_library(String name) {
    fake_os.loads.emplace_back(name.view());
    Library_Load result;
    if (fake_os.failing_loads > 0) {
        fake_os.failing_loads--;
        result.error = fake_os.load_fails_with.empty() ? String("126") : tprint("%", fake_os.load_fails_with.c_str());
        return result;
    }
    if (!fake_os.load_fails_with.empty()) {
        result.error = tprint("%", fake_os.load_fails_with.c_str());
        return result;
    }
    result.library = fake_curl_library();
    return result;
}
void unload_library(void *) { fake_os.unloads++; }

s64 download_bytes() {
    s64 total = 0;
    for (auto &[name, bytes] : fake_os.files) {
        if (name.ends_with(".download")) total += (s64)bytes.size();
    }
    return total;
}

bool preallocate(Temporary_File, s64 size) { return fake_os.disk_room < 0 || size <= fake_os.disk_room; }

File_Step write_temporary(Temporary_File handle, String data) {
    if (fake_os.disk_room >= 0 && download_bytes() + data.count > fake_os.disk_room) return failed_step("write", 28);
    file_of(handle).append(data.data, (size_t)data.count);
    return ok_step();
}

File_Step truncate_temporary(Temporary_File handle) {
    file_of(handle).clear();
    return ok_step();
}

void start_writeback(Temporary_File, s64, s64) {}

// The file's own bytes, at their full length: the disk's room is taken at once.
Temporary_Mapping map_temporary(Temporary_File handle, s64 size) {
    Temporary_Mapping mapping;
    if (fake_os.disk_room >= 0 && download_bytes() - (s64)file_of(handle).size() + size > fake_os.disk_room) {
        mapping.step = failed_step("fallocate", 28);
        return mapping;
    }
    file_of(handle).resize((size_t)size);
    fake_os.download_maps++;
    mapping.bytes = (u8 *)file_of(handle).data();
    mapping.size = size;
    mapping.step = ok_step();
    return mapping;
}
void unmap_temporary(Temporary_Mapping *mapping) { *mapping = Temporary_Mapping{}; }
File_Step flush_temporary(Temporary_File) { return ok_step(); }
void close_temporary(Temporary_File) {}

File_Step make_writable(String name) {
    fake_os.calls.push_back("make_writable " + std::string(name.view()));
    if (fake_os.read_only_stays) return failed_step("SetFileAttributesW", 5);
    fake_os.read_only.erase(std::string(name.view()));
    return ok_step();
}

// The folder's bytes themselves: nothing may change a file while it is mapped.
File_Mapping fake_map_file(String name) {
    File_Mapping mapping;
    auto found = fake_os.files.find(std::string(name.view()));
    if (found == fake_os.files.end() && name == get_file_path(Libcurl) && !fake_os.foreign_library) {
        // The library the fake folder always has is the program's own.
        Embedded_File_Entry entry = embedded_files().table[Libcurl];
        mapping.data = String((const char *)embedded_files().block + entry.offset, entry.count);
        mapping.success = true;
        return mapping;
    }
    if (found == fake_os.files.end()) return mapping;
    fake_os.mapped.emplace_back(name.view());
    mapping.data = String(found->second.data(), (s64)found->second.size());
    mapping.success = true;
    open_mappings.emplace_back(std::string(name.view()), mapping.data.data);
    return mapping;
}
void fake_unmap_file(File_Mapping *mapping) {
    for (size_t i = 0; i < open_mappings.size(); i++) {
        if (mapping->success && open_mappings[i].second == mapping->data.data) {
            open_mappings.erase(open_mappings.begin() + (ptrdiff_t)i);
            break;
        }
    }
    *mapping = File_Mapping{};
}

bool is_mapped(const std::string &name) {
    for (auto &[mapped_name, data] : open_mappings) {
        if (mapped_name == name) return true;
    }
    return false;
}

File_Step rename_into_place(Temporary_File, String from, String to) {
    if (fake_os.replace_fails_for == to.view()) return failed_step("rename", 13);
    // As Windows does (ERROR_USER_MAPPED_FILE).
    if (is_mapped(std::string(from.view())) || is_mapped(std::string(to.view()))) return failed_step("rename", 1224);
    if (fake_os.read_only.count(std::string(to.view()))) {
        File_Step step = failed_step("SetFileInformationByHandle", 5);  // access denied
        step.read_only = true;
        return step;
    }
    if (fake_os.in_use_renames > 0) {
        fake_os.in_use_renames--;
        File_Step step = failed_step("MoveFileExW", 32);
        step.in_use = true;
        return step;
    }
    std::string bytes = fake_os.files[std::string(from.view())];
    fake_os.files.erase(std::string(from.view()));
    fake_os.files[std::string(to.view())] = bytes;
    fake_os.replaced.emplace_back(std::string(to.view()), bytes);
    fake_os.calls.push_back("replace " + std::string(to.view()));
    fake_os.present.insert(std::string(to.view()));
    return ok_step();
}

s64 last_error() { return 0; }
void sleep_for(s32 milliseconds) { fake_os.sleeps.push_back(milliseconds); }
Instance_Lock lock_instance(String name) {
    fake_os.locked.emplace_back(name.view());
    Instance_Lock lock;
    lock.acquired = !fake_os.lock_held_elsewhere;
    lock.held_elsewhere = fake_os.lock_held_elsewhere;
    return lock;
}

}  // namespace

static bool no_progress_window() { return false; }

static Certificate_Check check_server_certificate(const curl_tlssessioninfo *session, String host) {
    Certificate_Check check;
    fake_os.certificate_checks.push_back(std::string(host.view()));
    if (session != &fake_tls_session) {
        check.reason = "not the session libcurl handed out";
    } else if (host.view() == fake_os.certificate_refused_for) {
        check.reason = "its CA is not trusted";
    } else {
        check.accepted = true;
    }
    return check;
}

// Installs the certificate check (as on a platform whose TLS library leaves it to us).
void install_fake_certificate_check() {
    fake_os.checks_certificates = true;
    g_updater_os.check_server_certificate = check_server_certificate;
}

Fake_Updater_Scope::Fake_Updater_Scope() : saved(g_updater_os), saved_progress_window(start_progress_window) {
    fake_os = Fake_Os();
    open_mappings.clear();
    start_progress_window = no_progress_window;
    g_updater_os.show_message_box = show_message_box;
    g_updater_os.start_process = start_process;
    g_updater_os.set_file_write_time = fake_set_file_write_time;
    g_updater_os.path_exists = path_exists;
    g_updater_os.query_file_times = fake_query_file_times;
    g_updater_os.read_small_file = read_small_file;
    g_updater_os.remove_file = remove_file;
    g_updater_os.open_temporary = open_temporary;
    g_updater_os.preallocate = preallocate;
    g_updater_os.map_temporary = map_temporary;
    g_updater_os.unmap_temporary = unmap_temporary;
    g_updater_os.write_temporary = write_temporary;
    g_updater_os.truncate_temporary = truncate_temporary;
    g_updater_os.start_writeback = start_writeback;
    g_updater_os.flush_temporary = flush_temporary;
    g_updater_os.close_temporary = close_temporary;
    g_updater_os.rename_into_place = rename_into_place;
    g_updater_os.make_writable = make_writable;
    g_updater_os.put_in_place = put_in_place;
    g_updater_os.map_file = fake_map_file;
    g_updater_os.unmap_file = fake_unmap_file;
    g_updater_os.load_library = load_library;
    g_updater_os.unload_library = unload_library;
    g_updater_os.find_procedure = fake_curl_find_procedure;
    g_updater_os.last_error = last_error;
    g_updater_os.sleep_milliseconds = sleep_for;
    g_updater_os.lock_instance = lock_instance;
    // Whether the platform checks certificates itself is a test's choice.
    g_updater_os.check_server_certificate = nullptr;
    install_fake_curl();
}

Fake_Updater_Scope::~Fake_Updater_Scope() {
    g_updater_os = saved;
    start_progress_window = saved_progress_window;
}
