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

struct Fake_Os {
    std::vector<std::string> boxes;
    std::vector<std::string> started;
    bool start_fails = false;
    std::vector<s32> sleeps;
    // --- files ---
    std::map<std::string, std::string> files;  // the working folder
    // Files the run finds present besides the HTTP library (which always is).
    std::set<std::string> present;
    std::set<std::string> read_only;  // files whose read-only mark refuses a rename over them
    bool read_only_stays = false;     // the mark cannot be taken away
    bool foreign_library = false;  // the HTTP library in the folder is not the program's own
    std::map<std::string, u64> file_ticks;  // write times, as set (0 for others)
    std::vector<std::string> absent_paths;  // path_exists is false for these, true for others
    std::vector<std::pair<std::string, std::string>> replaced;  // target, bytes
    std::string replace_fails_for;  // the target whose rename fails
    s32 in_use_renames = 0;         // renames refused as "in use" before they work
    std::vector<std::pair<std::string, u64>> times_set;
    s64 disk_room = -1;  // bytes the disk takes for downloads (-1: no limit)
    std::vector<std::string> mapped;  // names given to map_file, in order (a rename over a
                                      // file still mapped fails, as on Windows)
    s32 download_maps = 0;  // temporary files given their full size by map_temporary
    std::vector<std::string> put_in_place;  // "from -> to (aside)", in order
    bool put_in_place_fails = false;
    // --- one instance ---
    std::vector<std::string> locked;  // names given to lock_instance
    bool lock_held_elsewhere = false;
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
};

extern Fake_Os fake_os;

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
