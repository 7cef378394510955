// The self-update steps.
#include "self_update.h"

#include "place.h"
#include "release_files.h"

bool put_new_updater_in_place() {
    return promote_over_running_program(UPDATER_FILE.stored_name, UPDATER_FILE.local_name, OLD_UPDATER_FILE);
}

void finish_earlier_self_update() {
    // A failed removal is no harm: the old program may still be running; a later start
    // removes it.
    if (g_updater_os.path_exists(OLD_UPDATER_FILE)) g_updater_os.remove_file(OLD_UPDATER_FILE);
    if (g_updater_os.path_exists(UPDATER_FILE.stored_name)) put_new_updater_in_place();
}
