// A stand-in for the operating system of the update driver, so the update run can be
// watched without a desktop or files of its own: boxes, starts, files (held in memory),
// renames, times, waits, locks and library loads are recorded. Its loader hands out the
// fake libcurl (fake_curl.h).
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "fake_curl.h"
#include "updater_os.h"

// put_in_place as the platforms do it: one rename over the target (Linux; Windows 10 with
// FileRenameInfoEx), or refused while the program runs (older Windows, Wine), when the run
// hands the rename over to the new updater it starts.
enum class Promotion { ONE_RENAME, HAND_OVER };

// What the fake throws at the crash step: the simulated process ends there.
struct Simulated_Crash {
    s64 step;
};

struct Fake_Os {
    std::vector<std::string> boxes;
    std::vector<std::string> started;
    bool start_fails = false;
    // Programs started with an argument ("./korvane_updated.exe --take-place"), apart from
    // the game's start.
    std::vector<std::string> started_with_argument;
    bool start_with_argument_fails = false;
    std::string program_file = "/games/korvane/korvane.exe";  // what program_file answers
    std::vector<s32> sleeps;
    // --- files ---
    std::map<std::string, std::string> files;  // the working folder
    // Files the run finds present besides the HTTP library (which always is).
    std::set<std::string> present;
    std::set<std::string> read_only;  // files whose read-only mark refuses a rename over them
    bool read_only_stays = false;     // the mark cannot be taken away
    bool foreign_library = false;  // the HTTP library in the folder is not the program's own
    std::map<std::string, u64> file_ticks;  // write times, as kept (0 for others)
    // A coarse file system keeps a time set to a multiple of this many ticks (0: exactly).
    u64 time_granularity = 0;
    std::vector<std::string> absent_paths;  // path_exists is false for these, true for others
    std::vector<std::pair<std::string, std::string>> replaced;  // target, bytes
    std::string replace_fails_for;  // the target whose rename fails
    s32 in_use_renames = 0;         // renames refused as "in use" before they work
    std::vector<std::pair<std::string, u64>> times_set;
    s64 disk_room = -1;  // bytes the disk takes for downloads (-1: no limit)
    bool free_space_fails = false;  // the system does not tell the free space
    std::vector<std::string> free_space_asked;  // folders given to query_free_space
    std::vector<std::string> mapped;  // names given to map_file, in order (a rename over a
                                      // file still mapped fails, as on Windows)
    s32 download_maps = 0;  // temporary files given their full size by map_temporary
    std::vector<std::string> put_in_place;  // "from -> to", in order
    bool put_in_place_fails = false;
    // replace_program_file: refused as in use this many times before it works; refused for
    // good (access denied, not in use).
    s32 program_replace_in_use = 0;
    bool program_replace_fails = false;
    // --- one instance ---
    std::vector<std::string> locked;  // names given to lock_instance
    bool lock_held_elsewhere = false;
    s32 lock_held_for = 0;    // this many tries find the lock held elsewhere before one gets it
    s64 lock_error_code = 0;  // the lock cannot be taken at all, for this reason
    // --- the library loader ---
    std::vector<std::string> loads;  // names given to load_library
    s32 unloads = 0;
    s32 failing_loads = 0;        // this many loads fail before one succeeds
    std::string load_fails_with;  // the loader's reason; empty: the library loads
    // --- the server certificate check (absent unless a test installs it) ---
    bool checks_certificates = false;
    std::vector<std::string> certificate_checks;  // the hosts checked, in order
    std::string certificate_refused_for;          // this host's certificate does not pass
    // The run's transfers (logged by the fake libcurl) and its calls that touch files or
    // start programs, in order, as "call name" ("get version.data", "put_in_place
    // korvane_updated.exe"): what comes before what.
    std::vector<std::string> calls;

    // --- the disk's steps, and a crash at one of them ---
    // Every step that changes the disk counts (a write, flush, rename, removal, time set,
    // a folder's sync...), named in `steps` ("write client.exe.download"). At step number
    // `crash_at_step` (1 for the first; 0: never) the process ends before the step takes
    // effect: the fake throws Simulated_Crash.
    s64 crash_at_step = 0;
    std::vector<std::string> steps;
    // How put_in_place is done, as the platform files do it.
    Promotion promotion = Promotion::ONE_RENAME;
    // What a power cut would leave. Content is durable once flushed; the folder's entries
    // and the files' times once a sync of the folder commits them (as a journal commits all
    // metadata before it): a rename into place, a rename written through.
    std::map<std::string, s64> inode_of;         // the folder now: name -> file
    std::map<std::string, s64> committed_names;  // the folder as last committed
    std::map<s64, std::string> durable_bytes;    // by file: its content as last flushed
    std::map<s64, u64> committed_ticks;          // by file: its time as last committed
    s64 next_inode = 1;
};

extern Fake_Os fake_os;

// The folder as it is now becomes what a power cut leaves: the state a test sets up before
// the run it crashes.
void fake_disk_settle();
// The folder as a power cut leaves it: writes not flushed, and folder changes and times not
// committed, are gone.
void fake_disk_power_cut();
// A new process on the same fake disk: what the crashed one held (its open files and
// mappings, the records of calls) is gone; the files stay.
void fake_os_new_process();
// Puts the fake certificate check into the OS table (see Fake_Os): without it the table has
// none, as where libcurl's own check is the whole check.
void install_fake_certificate_check();

// Installs the fake OS table and the fake libcurl behind its loader, both empty; the
// destructor puts the platform's table back.
struct Fake_Updater_Scope {
    Updater_Os saved;
    bool (*saved_progress_window)();
    Fake_Updater_Scope();
    ~Fake_Updater_Scope();
};
