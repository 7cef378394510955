// Names derived from the release's table.
#include "release_files.h"

#include "print.h"

String signature_name(String site_name) { return tprint("%%", site_name, SIGNATURE_SUFFIX); }
