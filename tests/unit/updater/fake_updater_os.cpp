// The fake operating system of the update driver's tests: its files live in memory, its
// loader hands out the fake libcurl.
#include "fake_updater_os.h"

#include "embedded_files.h"
#include "file_writer.h"
#include "update_run.h"

#include <algorithm>
#include <cstring>

// The one fake machine that every function below reads and changes; each Fake_Updater_Scope resets
// it to its defaults, and tests set its fields before a run and read its records afterwards.
Fake_Os fake_os;

namespace {

// --- the disk's steps and its durable state ---

// One step that changes the disk; the crash comes before the step it is set for.
void disk_step(const std::string &what) {
    // The step is recorded before the crash check, so steps.size() is this step's number, counting
    // from 1. A crash at step 3 leaves three names in steps, and the last one never took effect.
    fake_os.steps.push_back(what);
    // With crash_at_step at 0 this never matches, because the size is at least 1 after the push.
    if (fake_os.crash_at_step != (s64)fake_os.steps.size()) return;
    // The hash thread lets go of the run's hasher first: the unwinding frees it.
    file_writer_wait_for_hash();
    // The thrown number equals crash_at_step, so a test that catches Simulated_Crash knows which
    // step ended the process.
    throw Simulated_Crash{(s64)fake_os.steps.size()};
}

// Hands out a file number when a name is first seen. operator[] inserts 0, which is replaced by
// next_inode, so names get 1, 2, 3 and so on in order of first use, and an assigned number is
// never 0.
s64 inode(const std::string &name) {
    s64 &id = fake_os.inode_of[name];
    if (id == 0) id = fake_os.next_inode++;
    return id;
}

// Gives the target name the source's file number and write time, dropping what the target had.
// durable_bytes and committed_ticks are keyed by number, so they follow the file across the
// rename. The target's time is erased first, so a source without a time leaves the target with
// none.
void move_entry(const std::string &from, const std::string &to) {
    fake_os.inode_of[to] = inode(from);
    fake_os.inode_of.erase(from);
    fake_os.file_ticks.erase(to);
    auto ticks = fake_os.file_ticks.find(from);
    if (ticks != fake_os.file_ticks.end()) {
        fake_os.file_ticks[to] = ticks->second;
        fake_os.file_ticks.erase(ticks);
    }
}

// A sync of the folder: its entries, and (as a journal commits every change of metadata
// made before) the files' times.
void commit_folder() {
    // Rebuilds the name map from the files that exist now. Names of removed files drop out, and
    // each file present gets a number. The result becomes both the current folder and the
    // committed one.
    std::map<std::string, s64> names;
    for (auto &[name, bytes] : fake_os.files) names[name] = inode(name);
    fake_os.inode_of = names;
    fake_os.committed_names = names;
    // Each committed file's time is kept by number, with 0 where none was set; fake_disk_power_cut
    // reads 0 as "no time".
    for (auto &[name, id] : names) {
        auto ticks = fake_os.file_ticks.find(name);
        fake_os.committed_ticks[id] = ticks == fake_os.file_ticks.end() ? 0 : ticks->second;
    }
}

// Only the text is kept; the title is ignored.
void show_message_box(String, String text) { fake_os.boxes.emplace_back(text.view()); }

// The path goes both to started and to the ordered calls log. start_fails turns the answer into a
// failure with code 2.
Process_Start start_process(String path) {
    fake_os.started.emplace_back(path.view());
    fake_os.calls.push_back("start " + std::string(path.view()));
    Process_Start result;
    result.success = !fake_os.start_fails;
    result.error_code = fake_os.start_fails ? 2 : 0;
    return result;
}

// Path and argument are joined by one space, which is the form the tests compare with TAKER_START.
// This call has its own failure flag.
Process_Start start_process_with_argument(String path, String argument) {
    std::string line = std::string(path.view()) + " " + std::string(argument.view());
    fake_os.started_with_argument.push_back(line);
    fake_os.calls.push_back("start " + line);
    Process_Start result;
    result.success = !fake_os.start_with_argument_fails;
    result.error_code = fake_os.start_with_argument_fails ? 2 : 0;
    return result;
}

String program_file() { return tprint("%", fake_os.program_file.c_str()); }

// The request is a disk step, so a crash here records no time. The kept time is rounded down to
// the granularity: with a granularity of 10, 1234 is kept as 1230, while times_set still holds
// 1234. The answer is always success.
File_Time_Set fake_set_file_write_time(String name, u64 ticks) {
    disk_step("set time " + std::string(name.view()));
    fake_os.times_set.emplace_back(std::string(name.view()), ticks);
    u64 granularity = fake_os.time_granularity;
    fake_os.file_ticks[std::string(name.view())] = granularity ? ticks - ticks % granularity : ticks;
    return {true, true, 0};
}

// absent_paths overrides everything, even the HTTP library, which otherwise always exists. Any
// other name exists when it is in present or in files.
bool path_exists(String name) {
    for (const std::string &absent : fake_os.absent_paths) {
        if (absent == name.view()) return false;
    }
    if (name == get_file_path(Libcurl)) return true;
    std::string key(name.view());
    return fake_os.present.count(key) > 0 || fake_os.files.count(key) > 0;
}

// A name found only in present exists with size 0, and a missing time reads as 0. A missing name
// returns the default-constructed File_Times, with success not set here.
File_Times fake_query_file_times(String name) {
    std::string key(name.view());
    File_Times times;
    if (!fake_os.present.count(key) && !fake_os.files.count(key)) return times;
    times.size = fake_os.files.count(key) ? (s64)fake_os.files[key].size() : 0;
    times.write_ticks = fake_os.file_ticks.count(key) ? fake_os.file_ticks[key] : 0;
    times.success = true;
    return times;
}

// Carries presence, file number, time and bytes to the new name. When the source has no bytes,
// only its presence and entry move, and the target keeps its bytes.
void rename_file(const std::string &old_name, const std::string &new_name) {
    if (fake_os.present.erase(old_name)) fake_os.present.insert(new_name);
    move_entry(old_name, new_name);
    auto moved = fake_os.files.find(old_name);
    if (moved == fake_os.files.end()) return;
    fake_os.files[new_name] = moved->second;
    fake_os.files.erase(moved);
    fake_os.present.insert(new_name);
}

// Every call is logged, even a failing one. The forced failure is checked first, then the
// hand-over promotion, which changes nothing on disk and sets after_exit. Only ONE_RENAME renames.
File_Step put_in_place(String from, String to) {
    fake_os.put_in_place.push_back(std::string(from.view()) + " -> " + std::string(to.view()));
    fake_os.calls.push_back("put_in_place " + std::string(from.view()));
    File_Step result;
    if (fake_os.put_in_place_fails) {
        result.error_code = 13;
        result.failed_step = "rename";
        return result;
    }
    if (fake_os.promotion == Promotion::HAND_OVER) {
        // FileRenameInfoEx as Wine answers it: invalid parameter, nothing changed.
        result.error_code = 87;
        result.failed_step = "SetFileInformationByHandle (FileRenameInfoEx)";
        result.after_exit = true;
        return result;
    }
    std::string source(from.view()), target(to.view());
    // This takes two disk steps. A crash at the first leaves nothing renamed. At the second, the
    // rename has happened in memory but is not committed, so a power cut brings back the old
    // folder.
    disk_step("promotion: rename " + source + " over " + target);
    rename_file(source, target);
    disk_step("promotion: sync the folder");
    commit_folder();
    result.success = true;
    return result;
}

// MoveFileExW written through: the rename, then its commit before the call returns.
File_Step replace_program_file(String from, String to) {
    // The refusals are checked in order: forced failure, read-only target, the in-use countdown,
    // then a missing source with code 2. None of them counts as a disk step.
    std::string source(from.view()), target(to.view());
    fake_os.calls.push_back("replace_program_file " + source);
    File_Step result;
    if (fake_os.program_replace_fails) {
        result.error_code = 5;
        result.failed_step = "MoveFileExW";
        return result;
    }
    if (fake_os.read_only.count(target)) {
        result.error_code = 5;
        result.failed_step = "MoveFileExW";
        result.read_only = true;
        return result;
    }
    // Each refusal uses up one count. With 2, the first two calls fail as in use and the third
    // goes on.
    if (fake_os.program_replace_in_use > 0) {
        fake_os.program_replace_in_use--;
        result.error_code = 5;
        result.failed_step = "MoveFileExW";
        result.in_use = true;
        return result;
    }
    if (!fake_os.files.count(source)) {
        result.error_code = 2;
        result.failed_step = "MoveFileExW";
        return result;
    }
    disk_step("take place: rename " + source + " over " + target);
    rename_file(source, target);
    disk_step("take place: write the rename through");
    commit_folder();
    result.success = true;
    return result;
}

// Returns -1 for a missing file; otherwise it copies at most capacity bytes and returns how many.
// A 10-byte file read with capacity 4 gives 4.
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

// The erasing comes after disk_step, so a crash at this step leaves the file. Removing an absent
// name still succeeds, adds no step, and leaves the crash numbering unchanged.
File_Step remove_file(String name) {
    std::string key(name.view());
    // Only a removal that finds something is worth a line in the order of calls.
    if (fake_os.files.count(key) || fake_os.present.count(key)) {
        disk_step("remove " + key);
        fake_os.calls.push_back("remove " + key);
    }
    fake_os.files.erase(key);
    fake_os.inode_of.erase(key);
    fake_os.present.erase(key);
    return ok_step();
}

// A handle's value is its index into these vectors. They only grow until fake_os_new_process
// clears them. The file number is captured at open time, so flush_temporary still finds the file
// after a rename.
std::vector<std::string> open_names;  // by handle value
std::vector<s64> open_inodes;         // by handle value
// Each entry is the mapped name and the address of its first byte; unmapping matches on that
// address.
std::vector<std::pair<std::string, const char *>> open_mappings;  // name, first byte

// Looks up the name the handle was opened under; operator[] makes an empty file if that name has
// since gone.
std::string &file_of(Temporary_File handle) { return fake_os.files[open_names[(size_t)handle.value]]; }

// keep_existing must match whether the file exists. Creating a name that exists, or reopening one
// that does not, fails at "open" with code 17. A fresh create is a disk step and takes a new file
// number.
Temporary_Open open_temporary(String name, bool keep_existing) {
    Temporary_Open result;
    std::string key(name.view());
    bool exists = fake_os.files.count(key) != 0;
    if (exists != keep_existing) {
        result.step = failed_step("open", 17);
        return result;
    }
    if (!keep_existing) {
        disk_step("create " + key);
        fake_os.inode_of[key] = fake_os.next_inode++;
    }
    // operator[] makes the entry, so a freshly created file exists empty.
    fake_os.files[key];
    result.size = (s64)fake_os.files[key].size();
    result.handle.value = (s64)open_names.size();
    open_names.push_back(key);
    open_inodes.push_back(inode(key));
    result.step = ok_step();
    return result;
}

// Every call is recorded. failing_loads counts down the first failures, which report
// load_fails_with, or "126" when that is empty. After that, a non-empty load_fails_with fails
// every load. For example, with 2 and an empty reason, loads one and two fail and the third
// returns the fake libcurl.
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
// Only counts the unloads.
void unload_library(void *) { fake_os.unloads++; }

// The summed sizes of names ending in ".download", taken as the room the downloads use.
s64 download_bytes() {
    s64 total = 0;
    for (auto &[name, bytes] : fake_os.files) {
        if (name.ends_with(".download")) total += (s64)bytes.size();
    }
    return total;
}

// What is left of disk_room beside the temporary files.
Free_Space query_free_space(String folder) {
    fake_os.free_space_asked.emplace_back(folder.view());
    Free_Space room;
    if (fake_os.free_space_fails) {
        room.error_code = 5;
        return room;
    }
    // A disk_room of -1 means no limit and answers 2^40 bytes. Otherwise the downloads are
    // subtracted: a room of 1000 with a 300-byte download answers 700.
    room.bytes = fake_os.disk_room < 0 ? (s64)1 << 40 : fake_os.disk_room - download_bytes();
    room.success = true;
    return room;
}

// The fake disk reserves nothing past a file's end.
s64 allocated_size(String name) {
    // Returns -1 for a missing file.
    auto found = fake_os.files.find(std::string(name.view()));
    return found == fake_os.files.end() ? -1 : (s64)found->second.size();
}

// Compares the size with the whole room, not with what the downloads already use, and reserves
// nothing.
bool preallocate(Temporary_File, s64 size) { return fake_os.disk_room < 0 || size <= fake_os.disk_room; }

File_Step write_temporary(Temporary_File handle, String data) {
    // The check comes before the disk step, so a refused write fails with code 28 and is not
    // counted. For example, with room 10 and 8 bytes downloaded, a 3-byte write is refused.
    if (fake_os.disk_room >= 0 && download_bytes() + data.count > fake_os.disk_room) return failed_step("write", 28);
    disk_step("write " + open_names[(size_t)handle.value]);
    file_of(handle).append(data.data, (size_t)data.count);
    return ok_step();
}

File_Step truncate_temporary(Temporary_File handle) {
    disk_step("truncate " + open_names[(size_t)handle.value]);
    file_of(handle).clear();
    return ok_step();
}

// Does nothing; only flush_temporary makes bytes durable.
void start_writeback(Temporary_File, s64, s64) {}

// The file's own bytes, at their full length: the disk's room is taken at once.
Temporary_Mapping map_temporary(Temporary_File handle, s64 size) {
    Temporary_Mapping mapping;
    // The file's present size is taken out because the resize replaces it. With room 100 and
    // downloads of 50, 10 of them this file's, a size of 60 gives 50-10+60=100 and passes, while
    // 61 fails.
    if (fake_os.disk_room >= 0 && download_bytes() - (s64)file_of(handle).size() + size > fake_os.disk_room) {
        mapping.step = failed_step("fallocate", 28);
        return mapping;
    }
    disk_step("allocate " + open_names[(size_t)handle.value]);
    file_of(handle).resize((size_t)size);
    // Counts the temporary files mapped at full size, for tests to read.
    fake_os.download_maps++;
    // The mapping points into the string held in files, so writes through it change the in-memory
    // file directly.
    mapping.bytes = (u8 *)file_of(handle).data();
    mapping.size = size;
    mapping.step = ok_step();
    return mapping;
}
// Only clears the struct; the bytes were written in place.
void unmap_temporary(Temporary_Mapping *mapping) { *mapping = Temporary_Mapping{}; }
File_Step flush_temporary(Temporary_File handle) {
    disk_step("flush " + open_names[(size_t)handle.value]);
    // The file number captured at open lets a file renamed after opening be flushed under its new
    // name. Its bytes become durable_bytes for that number.
    s64 id = open_inodes[(size_t)handle.value];
    for (auto &[name, file] : fake_os.inode_of) {
        if (file == id && fake_os.files.count(name)) fake_os.durable_bytes[id] = fake_os.files[name];
    }
    return ok_step();
}
// Does nothing; handles stay in open_names until fake_os_new_process.
void close_temporary(Temporary_File) {}

// The disk step and the call log come before the result. With read_only_stays set, the call fails
// with code 5 and the mark stays.
File_Step make_writable(String name) {
    disk_step("make writable " + std::string(name.view()));
    fake_os.calls.push_back("make_writable " + std::string(name.view()));
    if (fake_os.read_only_stays) return failed_step("SetFileAttributesW", 5);
    fake_os.read_only.erase(std::string(name.view()));
    return ok_step();
}

// The folder's bytes themselves: nothing may change a file while it is mapped.
File_Mapping fake_map_file(String name) {
    File_Mapping mapping;
    auto found = fake_os.files.find(std::string(name.view()));
    // When the library is not among the files and is not foreign, the program's embedded copy is
    // answered. That mapping goes into neither mapped nor open_mappings, so it never blocks a
    // rename.
    if (found == fake_os.files.end() && name == get_file_path(Libcurl) && !fake_os.foreign_library) {
        // The library the fake folder always has is the program's own.
        Embedded_File_Entry entry = embedded_files().table[Libcurl];
        mapping.data = String((const char *)embedded_files().block + entry.offset, entry.count);
        mapping.success = true;
        return mapping;
    }
    if (found == fake_os.files.end()) return mapping;
    fake_os.mapped.emplace_back(name.view());
    // The view is the file's bytes themselves. The pair added to open_mappings makes
    // rename_into_place refuse renaming this name, or over it, until it is unmapped.
    mapping.data = String(found->second.data(), (s64)found->second.size());
    mapping.success = true;
    open_mappings.emplace_back(std::string(name.view()), mapping.data.data);
    return mapping;
}
// Drops the first open mapping with the same data address, and only for a successful mapping, then
// clears the struct; a second unmap finds nothing.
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

// The refusals are checked in order: the configured failing target, a mapping of either name, a
// read-only target, then the in-use countdown. Only after all of them come the two disk steps, the
// rename and the folder's sync.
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
    disk_step("rename " + std::string(from.view()) + " over " + std::string(to.view()));
    // The bytes are copied before the source is erased. A source missing from files ends up as an
    // empty target, because operator[] creates it first.
    std::string bytes = fake_os.files[std::string(from.view())];
    fake_os.files.erase(std::string(from.view()));
    fake_os.files[std::string(to.view())] = bytes;
    move_entry(std::string(from.view()), std::string(to.view()));
    // replaced keeps each target with the bytes it received, in order.
    fake_os.replaced.emplace_back(std::string(to.view()), bytes);
    fake_os.calls.push_back("replace " + std::string(to.view()));
    fake_os.present.insert(std::string(to.view()));
    disk_step("sync the folder");
    commit_folder();
    return ok_step();
}

// Always 0.
s64 last_error() { return 0; }
// Records the wait without waiting, so long retry loops run at once and tests count their sleeps.
void sleep_for(s32 milliseconds) { fake_os.sleeps.push_back(milliseconds); }
// Every try is recorded. A nonzero lock_error_code fails at once. Otherwise the lock is held while
// lock_held_elsewhere is set, or while lock_held_for counts down: with 3, tries one to three find
// it held and the fourth acquires it.
Instance_Lock lock_instance(String name) {
    fake_os.locked.emplace_back(name.view());
    Instance_Lock lock;
    if (fake_os.lock_error_code) {
        lock.error_code = fake_os.lock_error_code;
        return lock;
    }
    bool held = fake_os.lock_held_elsewhere || fake_os.lock_held_for > 0;
    if (fake_os.lock_held_for > 0) fake_os.lock_held_for--;
    lock.acquired = !held;
    lock.held_elsewhere = held;
    return lock;
}

}  // namespace

// Makes every file's bytes durable and commits the folder, so a power cut right after changes
// nothing.
void fake_disk_settle() {
    for (auto &[name, bytes] : fake_os.files) fake_os.durable_bytes[inode(name)] = bytes;
    commit_folder();
}

// Rebuilds the folder from the committed names and the durable bytes by file number. A committed
// name whose file was never flushed comes back empty, and uncommitted names vanish. Times return
// only where a nonzero one was committed, and present is emptied.
void fake_disk_power_cut() {
    std::map<std::string, std::string> files;
    std::map<std::string, u64> ticks;
    for (auto &[name, id] : fake_os.committed_names) {
        auto bytes = fake_os.durable_bytes.find(id);
        files[name] = bytes == fake_os.durable_bytes.end() ? std::string() : bytes->second;
        if (fake_os.committed_ticks[id] != 0) ticks[name] = fake_os.committed_ticks[id];
    }
    fake_os.files = files;
    fake_os.file_ticks = ticks;
    fake_os.inode_of = fake_os.committed_names;
    fake_os.present.clear();
}

// Handles, mappings and records are cleared, and crash_at_step returns to 0 so the next run does
// not crash. Files, durable state and the test's settings stay.
void fake_os_new_process() {
    open_names.clear();
    open_inodes.clear();
    open_mappings.clear();
    fake_os.boxes.clear();
    fake_os.started.clear();
    fake_os.started_with_argument.clear();
    fake_os.sleeps.clear();
    fake_os.replaced.clear();
    fake_os.times_set.clear();
    fake_os.mapped.clear();
    fake_os.put_in_place.clear();
    fake_os.locked.clear();
    fake_os.loads.clear();
    fake_os.calls.clear();
    fake_os.steps.clear();
    fake_os.crash_at_step = 0;
}

// Never opens a progress window.
static bool no_progress_window() { return false; }

// Each host is recorded. The check passes only for the session object the fake libcurl hands out,
// and only when the host is not the refused one.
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
    // Tells tests that the certificate check is in the table.
    fake_os.checks_certificates = true;
    g_updater_os.check_server_certificate = check_server_certificate;
}

// The platform's table and progress window are saved before anything changes. fake_os is then
// reset and the per-process state cleared, and each listed entry is pointed at the fakes. The fake
// libcurl is installed last.
Fake_Updater_Scope::Fake_Updater_Scope() : saved(g_updater_os), saved_progress_window(start_progress_window) {
    fake_os = Fake_Os();
    fake_os_new_process();
    start_progress_window = no_progress_window;
    g_updater_os.show_message_box = show_message_box;
    g_updater_os.start_process = start_process;
    g_updater_os.start_process_with_argument = start_process_with_argument;
    g_updater_os.program_file = program_file;
    g_updater_os.set_file_write_time = fake_set_file_write_time;
    g_updater_os.path_exists = path_exists;
    g_updater_os.query_file_times = fake_query_file_times;
    g_updater_os.read_small_file = read_small_file;
    g_updater_os.remove_file = remove_file;
    g_updater_os.open_temporary = open_temporary;
    g_updater_os.preallocate = preallocate;
    g_updater_os.query_free_space = query_free_space;
    g_updater_os.allocated_size = allocated_size;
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
    g_updater_os.replace_program_file = replace_program_file;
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

// Puts back the saved table and progress window; fake_os keeps its final state for inspection
// until the next scope resets it.
Fake_Updater_Scope::~Fake_Updater_Scope() {
    g_updater_os = saved;
    start_progress_window = saved_progress_window;
}
