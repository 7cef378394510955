// Entering the program's own folder, and the box when that fails.
#include "program_folder.h"

#include "error_box.h"
#include "log.h"
#include "os.h"

String program_folder_text(String folder) {
    String which = folder.count ? tprint("its own folder \"%\"", folder) : String("its own folder");
    return tprint("Korvane could not open %, so the game was neither updated nor started. If the folder's path "
                  "is very long, move the game to a folder with a shorter path; check that your account may "
                  "open the folder, then start Korvane again.",
                  which);
}

bool enter_program_folder(String folder) {
    s64 error = folder.count ? set_working_directory(folder) : -1;
    if (error == 0) return true;
    // NOTE: no log file yet: it would be opened in whatever folder this process inherited.
    // The error line goes to standard error alone, the box to the player.
    if (error > 0) {
        log_error("Could not make the program's folder \"%\" the working folder: code %, %", folder, error,
                  os_error_text(error));
    } else {
        log_error("The system did not name the program's folder");
    }
    display_error_with_os("%", program_folder_text(folder));
    return false;
}
