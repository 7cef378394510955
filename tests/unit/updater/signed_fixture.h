// A release key made for the test and the signatures it makes, in minisign's format: what
// the keyed run's tests sign their records with.
#pragma once

#include <sodium.h>

#include <string>

#include "fake_updater_os.h"
#include "release_check.h"
#include "update_run.h"

struct Test_Signer {
    u8 public_key[crypto_sign_PUBLICKEYBYTES];
    u8 secret_key[crypto_sign_SECRETKEYBYTES];
    u64 key_id;
};
Test_Signer make_signer(u64 key_id);

// A .minisig as `minisign -S` writes it (prehashed).
std::string sign(const Test_Signer &signer, const std::string &message, const std::string &trusted_comment);

extern Test_Signer g_release_signer;  // the key of the build under test
constexpr u64 TEST_FLOOR = 500;       // the build's own oldest accepted release
Compiled_Release_Key test_release_key();

// The fake OS and libcurl, and the run keyed with a new g_release_signer; a release state
// with this text (null: none).
struct Keyed_Scope {
    Fake_Updater_Scope os;
    Compiled_Release_Key (*saved)() = update_release_key;
    Keyed_Scope(const char *stored_timestamp);
    ~Keyed_Scope() { update_release_key = saved; }
};

std::string hex_of(const std::string &bytes);
// The trusted comment binding a release of these files at this time.
std::string binding(u64 timestamp, const std::string &client, const std::string &updater);
