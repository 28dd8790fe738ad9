/*
 * Keeps logins as a map from a hash of each token to the time it was last used, all under one
 * mutex. create makes a random hex token and registers it, and touch checks a token and renews it.
 * Expired entries are swept on create, and touch erases an expired entry it finds. cookieValue
 * picks one name out of a Cookie header, and sessionCookieHeader builds the Set-Cookie value.
 */
#include "web/sessions.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace zol {

// Unkeyed BLAKE2b hash sized to the 32-byte Key. The same token always gives the same key, so
// create and touch meet at one entry.
SessionStore::Key SessionStore::keyOf(std::string_view token) {
  Key key{};
  crypto_generichash(key.data(), key.size(), reinterpret_cast<const unsigned char*>(token.data()),
                     token.size(), nullptr, 0);
  return key;
}

void SessionStore::dropExpired(Clock::time_point now) {
  // An entry idle for exactly kIdleLimit counts as expired, the same test touch uses.
  std::erase_if(lastUse_, [&](const auto& entry) { return now - entry.second >= kIdleLimit; });
}

std::string SessionStore::create(Clock::time_point now) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  unsigned char random[32];
  randombytes_buf(random, sizeof random);
  char hex[sizeof random * 2 + 1];
  // 32 random bytes become 64 hex digits plus a terminating zero, which fills the 65-byte buffer
  // exactly.
  sodium_bin2hex(hex, sizeof hex, random, sizeof random);
  std::string token(hex);

  std::lock_guard lock(mutex_);
  // Sweeping first means the cap counts only live sessions: with 64 entries of which 3 are idle
  // past the limit, 61 remain and the new login is accepted.
  dropExpired(now);
  // Pushing out a session in use would log someone out unasked.
  if (lastUse_.size() >= kMaxSessions) return {};
  lastUse_[keyOf(token)] = now;
  return token;
}

bool SessionStore::touch(std::string_view token, Clock::time_point now) {
  if (token.empty()) return false;
  const Key key = keyOf(token);
  std::lock_guard lock(mutex_);
  const auto found = lastUse_.find(key);
  if (found == lastUse_.end()) return false;
  if (now - found->second >= kIdleLimit) {
    lastUse_.erase(found);
    return false;
  }
  found->second = now;
  return true;
}

size_t SessionStore::size() const {
  std::lock_guard lock(mutex_);
  return lastUse_.size();
}

void SessionStore::clear() {
  std::lock_guard lock(mutex_);
  lastUse_.clear();
}

std::string_view cookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const size_t end = std::min(header.find(';'), header.size());
    std::string_view pair = header.substr(0, end);
    // On the last pair end+1 is past the end, and the clamp empties the header so the loop stops.
    header.remove_prefix(std::min(end + 1, header.size()));
    while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t')) pair.remove_prefix(1);
    // The '=' must follow the name directly, so a longer name that starts with it never matches.
    // For "a=1; zol_session=ab " and name "zol_session", the result is "ab".
    if (pair.size() > name.size() && pair.substr(0, name.size()) == name &&
        pair[name.size()] == '=') {
      std::string_view value = pair.substr(name.size() + 1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
      return value;
    }
  }
  return {};
}

std::string sessionCookieHeader(std::string_view token) {
  return std::string(kSessionCookie) + "=" + std::string(token) +
         "; HttpOnly; SameSite=Strict; Path=/";
}

}  // namespace zol
