// The keyed run's fake world: the fake OS and libcurl, and a build keyed with a release key
// made for the test (test_release_signer.h signs the records with it).
#pragma once

#include "fake_updater_os.h"
#include "test_release_signer.h"
#include "update_run.h"

// The fake OS and libcurl, and the run keyed with a new g_release_signer; a release state
// with this text (null: none).
struct Keyed_Scope {
    Fake_Updater_Scope os;
    Compiled_Release_Key (*saved)() = update_release_key;
    Keyed_Scope(const char *stored_timestamp);
    ~Keyed_Scope() { update_release_key = saved; }
};
