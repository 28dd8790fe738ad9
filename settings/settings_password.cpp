/*
 * Keeps the site password hash in step with the settings file for the HTTP server. A file stamp
 * taken before the core reads the file marks what has been seen; changedHash compares it with the
 * file's current stamp, rereads the file only when the stamp differs, and hands out a hash only
 * when it differs from the last one. storeHash writes through writePasswordHash and then updates
 * both the stamp and the hash, so its own write is not mistaken for an outside change. One mutex
 * serializes all three operations on `seen_` and `hash_`.
 */
#include "settings/settings_password.h"

#include <vector>

#include "settings/settings_file.h"

namespace zol {

SettingsPassword::SettingsPassword(std::filesystem::path file, Log log)
    : file_(std::move(file)), log_(std::move(log)) {
  // Taken before the core reads the file: a change in between is read again.
  seen_ = stampNow();
}

void SettingsPassword::setStartHash(std::string storedHash) {
  std::lock_guard lock(mutex_);
  hash_ = std::move(storedHash);
}

SettingsPassword::Stamp SettingsPassword::stampNow() const {
  return fileStamp(file_);
}

std::optional<std::string> SettingsPassword::changedHash() {
  std::lock_guard lock(mutex_);
  const Stamp now = stampNow();
  // The stamp is advanced before rereading, so a file that changed but still holds the same hash
  // is read only once.
  if (now == seen_) return std::nullopt;
  seen_ = now;
  std::vector<std::string> problems;
  std::string hash = readSettings(file_, problems).passwordHash;
  if (hash == hash_) return std::nullopt;
  // Problems from a reread are logged only when the hash changed; a reread with the same hash
  // stays quiet.
  for (const std::string& problem : problems) log_(problem);
  log_(hash.empty() ? "The settings file " + file_.string() +
                          " holds no site password any more: the default applies, from this "
                          "machine only; every session of the site ended"
                    : "The site password changed in " + file_.string() +
                          "; every session of the site ended");
  hash_ = hash;
  return hash;
}

bool SettingsPassword::storeHash(const std::string& hash, std::string& message) {
  std::lock_guard lock(mutex_);
  if (!writePasswordHash(file_, hash, message)) return false;
  // Retaking the stamp after the write means the next changedHash sees no change; on a failed
  // write `message` carries the error and nothing is updated.
  seen_ = stampNow();
  hash_ = hash;
  log_("The site password was changed on the site; every other session of the site ended");
  return true;
}

}  // namespace zol
