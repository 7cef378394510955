// A release key made for the tests and signatures by it in minisign's format, for the runs
// of a build with a release key.
#pragma once

#include <string>

#include "release_check.h"
#include "types.h"

struct Test_Signer {
    u8 public_key[32];
    u8 secret_key[64];
    u64 key_id;
};

Test_Signer make_signer(u64 key_id);
// A .minisig as `minisign -S` writes it (prehashed).
std::string sign(const Test_Signer &signer, const std::string &message, const std::string &trusted_comment);
std::string hex_of(const std::string &bytes);  // the BLAKE2b-512 as b2sum prints it
// The trusted comment binding a release of these files at this time.
std::string binding(u64 timestamp, const std::string &client, const std::string &updater);

// The key of the build under test, and that key as the run takes it (with `floor` as the
// build's own oldest accepted release).
extern Test_Signer g_release_signer;
constexpr u64 TEST_FLOOR = 500;
Compiled_Release_Key test_release_key();
