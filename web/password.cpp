#include "web/password.h"

#include <sodium.h>

#include <stdexcept>

namespace zol {
namespace {

void initSodium() {
  // sodium_init is thread-safe and returns 1 when already initialised.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

}  // namespace

std::string hashPassword(const std::string& password) {
  initSodium();
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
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
  return crypto_pwhash_str_needs_rehash(hash.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != -1;
}

}  // namespace zol
