// The keyed run's fake world.
#include "signed_fixture.h"

#include "release_check.h"

// Installs a new signer and the test key; the destructor puts back the saved key slot.
Keyed_Scope::Keyed_Scope(const char *stored_timestamp) {
    g_release_signer = make_signer(0x1122334455667788ull);
    update_release_key = test_release_key;
    if (stored_timestamp) fake_os.files[RELEASE_STATE_FILE] = stored_timestamp;
}
