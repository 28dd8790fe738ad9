// The site password the server checks against: the stored hash, or while none
// is stored the default password, which is accepted from this machine only.
// A handle: copies share one value, which the server's workers read while a
// password change replaces it.
#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace zol {

class PasswordFile;
class SessionStore;

class SitePassword {
 public:
  // `storedHash` empty: none is stored. Implicit, so that a context can be
  // made straight from a hash.
  SitePassword(std::string storedHash = {});  // NOLINT(google-explicit-constructor)

  // The stored hash; empty while the default password is in use.
  std::string storedHash() const;
  bool isDefault() const { return storedHash().empty(); }
  // True when `candidate` is the default password (constant time in it).
  static bool isDefaultPassword(const std::string& candidate);

  // Puts `storedHash` in place; true when it differs from the one in use.
  bool replace(const std::string& storedHash);

 private:
  struct Shared {
    std::mutex mutex;
    std::string hash;
  };
  std::shared_ptr<Shared> shared_;
};

// Takes up a hash stored in `file` since the last look (none: nothing to take
// up); a new one ends every session in `sessions`.
void refreshPassword(PasswordFile* file, SitePassword& password, SessionStore& sessions);

}  // namespace zol
