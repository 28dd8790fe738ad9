// The site password is a setting stored only as a salted hash (libsodium's
// crypto_pwhash_str, interactive limits).
#pragma once

#include <string>

namespace zol {

inline constexpr const char* kDefaultWebPassword = "quark";

// A self-describing hash string ("$argon2id$..."); throws std::runtime_error
// when libsodium cannot initialise or runs out of memory.
std::string hashPassword(const std::string& password);

// True when `candidate` is the password `hash` was made from; false for a wrong
// password and for a hash that is malformed. Constant time in the candidate.
bool verifyPassword(const std::string& hash, const std::string& candidate);

// True when `hash` is a hash string libsodium can verify against, e.g. to
// check a value read from the settings file before using it.
bool isPasswordHash(const std::string& hash);

}  // namespace zol
