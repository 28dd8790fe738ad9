/*
 * Keeps the site password's stored hash in one Shared block that all copies of a SitePassword
 * point to, read and replaced under its mutex. refreshPassword takes a changed hash from the
 * password file and clears every session only when that hash differs from the one in use.
 */
#include "auth/site_password.h"

#include <sodium.h>

#include <cstring>
#include <optional>

#include "auth/sessions.h"
#include "settings/password.h"
#include "settings/password_file.h"

namespace zol {

SitePassword::SitePassword(std::string storedHash) : shared_(std::make_shared<Shared>()) {
  shared_->hash = std::move(storedHash);
}

std::string SitePassword::storedHash() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->hash;
}

bool SitePassword::isDefaultPassword(const std::string& candidate) {
  // The default is no secret, so it is compared as it is, without a hash:
  // checking it costs no memory.
  const size_t length = std::strlen(kDefaultWebPassword);
  return candidate.size() == length &&
         sodium_memcmp(candidate.data(), kDefaultWebPassword, length) == 0;
}

bool SitePassword::replace(const std::string& storedHash) {
  std::lock_guard lock(shared_->mutex);
  // An unchanged hash returns false, so refreshPassword keeps the sessions when the file holds the
  // hash already in use.
  if (shared_->hash == storedHash) return false;
  shared_->hash = storedHash;
  return true;
}

void refreshPassword(PasswordFile* file, SitePassword& password, SessionStore& sessions) {
  if (file == nullptr) return;
  const std::optional<std::string> stored = file->changedHash();
  if (stored && password.replace(*stored)) sessions.clear();
}

}  // namespace zol
