// The site password is a setting stored only as a salted hash (libsodium's
// argon2id crypto_pwhash_str with OWASP's minimum: 2 passes over 19 MiB).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zol {

inline constexpr const char* kDefaultWebPassword = "quark";

// The site sends "psw:<password>" in a parameter text cut to 199 bytes, so a
// longer password could never log in.
inline constexpr size_t kMaxPasswordBytes = 199 - 4;
inline constexpr size_t kMinPasswordBytes = 8;

// Why `password` cannot be a new site password (shorter than 8 bytes, longer
// than 195, holding '&' or a control character), or an empty string when it
// can. The default password is not held to this.
std::string passwordProblem(std::string_view password);

// A self-describing hash string ("$argon2id$..."); throws std::runtime_error
// when libsodium cannot initialise or runs out of memory.
std::string hashPassword(const std::string& password);

// True when `candidate` is the password `hash` was made from; false for a wrong
// password and for a hash that is malformed. The hash names its own limits,
// so hashes made with other limits (older versions) verify too.
bool verifyPassword(const std::string& hash, const std::string& candidate);

// True when `hash` is a hash string libsodium can verify against, e.g. to
// check a value read from the settings file before using it.
bool isPasswordHash(const std::string& hash);

}  // namespace zol
