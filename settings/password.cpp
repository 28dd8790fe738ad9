#include "settings/password.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace zol {
namespace {

void initSodium() {
  // sodium_init is thread-safe and returns 1 when already initialised.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

// OWASP's minimum for argon2id: less memory per check than libsodium's
// interactive limits (64 MiB), which bounds what a check costs the server.
constexpr unsigned long long kOpsLimit = 2;
constexpr size_t kMemLimit = size_t{19} * 1024 * 1024;

}  // namespace

std::string passwordProblem(std::string_view password) {
  if (password.size() < kMinPasswordBytes) {
    return "The password must be at least " + std::to_string(kMinPasswordBytes) + " bytes long.";
  }
  if (password.size() > kMaxPasswordBytes) {
    return "The password must not be longer than " + std::to_string(kMaxPasswordBytes) + " bytes.";
  }
  // The site sends "psw:<password>" unencoded and the password ends at "&".
  if (password.find('&') != std::string_view::npos) return "The password must not contain '&'.";
  // A NUL or a line break could never be typed into the login again, and
  // the server refuses control characters in every request.
  if (std::any_of(password.begin(), password.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return "The password must not contain control characters (such as a tab or a line break).";
  }
  return {};
}

std::string hashPassword(const std::string& password) {
  initSodium();
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), kOpsLimit, kMemLimit) != 0) {
    throw std::runtime_error("Out of memory while hashing the password");
  }
  return hash;
}

bool verifyPassword(const std::string& hash, const std::string& candidate) {
  initSodium();
  // crypto_pwhash_str_verify needs a zero-terminated string within its buffer size.
  if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
  return crypto_pwhash_str_verify(hash.c_str(), candidate.data(), candidate.size()) == 0;
}

bool isPasswordHash(const std::string& hash) {
  initSodium();
  if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
  // -1 means the string is no hash of a known algorithm.
  return crypto_pwhash_str_needs_rehash(hash.c_str(), kOpsLimit, kMemLimit) != -1;
}

}  // namespace zol
