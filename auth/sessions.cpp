/*
 * Keeps login sessions in a map keyed by a BLAKE2b hash of the session id, and stores only a hash
 * of each write token, so the table never holds either token itself. One mutex guards the map: the
 * public methods take it and call the private helpers, dropExpired, makeRoomFor and find, which
 * rely on it being held. Idle sessions are dropped lazily by create and find, never by a timer.
 */
#include "auth/sessions.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace zol {
namespace {

// 32 random bytes make 64 hex characters plus the terminator sodium_bin2hex writes.
std::string randomHex() {
  unsigned char random[32];
  randombytes_buf(random, sizeof random);
  char hex[sizeof random * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, random, sizeof random);
  return hex;
}

}  // namespace

// An unkeyed hash: the same token always gives the same key, which is what lets find look a
// session up by it.
SessionStore::Key SessionStore::keyOf(std::string_view token) {
  Key key{};
  crypto_generichash(key.data(), key.size(), reinterpret_cast<const unsigned char*>(token.data()),
                     token.size(), nullptr, 0);
  return key;
}

void SessionStore::dropExpired(Clock::time_point now) {
  std::erase_if(sessions_,
                [&](const auto& entry) { return now - entry.second.lastUse >= kIdleLimit; });
}

// An empty address is never limited. Otherwise the address's session with the lowest serial, the
// earliest created, is dropped once it already holds kMaxPerAddress, making room for the new one.
void SessionStore::makeRoomFor(std::string_view address) {
  if (address.empty()) return;
  auto oldest = sessions_.end();
  size_t held = 0;
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
    if (it->second.address != address) continue;
    ++held;
    if (oldest == sessions_.end() || it->second.serial < oldest->second.serial) oldest = it;
  }
  if (held >= kMaxPerAddress) sessions_.erase(oldest);
}

SessionStore::Login SessionStore::create(Clock::time_point now, std::string_view address) {
  // sodium_init may be called more than once; only a negative result means failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  Login login{randomHex(), randomHex()};

  std::lock_guard lock(mutex_);
  dropExpired(now);
  makeRoomFor(address);
  // Pushing out a session in use would log someone out unasked.
  if (sessions_.size() >= kMaxSessions) return {};
  sessions_[keyOf(login.id)] =
      Session{now, keyOf(login.writeToken), std::string(address), ++created_};
  return login;
}

// Found but idle too long, the session is erased here and treated as absent.
SessionStore::Session* SessionStore::find(std::string_view id, Clock::time_point now) {
  if (id.empty()) return nullptr;
  const auto found = sessions_.find(keyOf(id));
  if (found == sessions_.end()) return nullptr;
  if (now - found->second.lastUse >= kIdleLimit) {
    sessions_.erase(found);
    return nullptr;
  }
  return &found->second;
}

bool SessionStore::touch(std::string_view id, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  Session* session = find(id, now);
  if (session == nullptr) return false;
  session->lastUse = now;
  return true;
}

// The token is hashed before taking the lock, keeping the locked part short, and compared with
// sodium_memcmp in constant time. A match also refreshes the idle timer.
bool SessionStore::allowsWrite(std::string_view id, std::string_view writeToken,
                               Clock::time_point now) {
  if (writeToken.empty()) return false;
  const Key given = keyOf(writeToken);
  std::lock_guard lock(mutex_);
  Session* session = find(id, now);
  if (session == nullptr ||
      sodium_memcmp(given.data(), session->writeKey.data(), given.size()) != 0) {
    return false;
  }
  session->lastUse = now;
  return true;
}

size_t SessionStore::size() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

void SessionStore::clear() {
  std::lock_guard lock(mutex_);
  sessions_.clear();
}

// Pairs split on ';', lose leading blanks and their value's trailing blanks; the first exact,
// case-sensitive name followed by '=' wins, so "x_1=a" does not match name "x". The result views
// `header` and lives only as long as it does.
std::string_view cookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const size_t end = std::min(header.find(';'), header.size());
    std::string_view pair = header.substr(0, end);
    header.remove_prefix(std::min(end + 1, header.size()));
    while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t')) pair.remove_prefix(1);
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

}  // namespace zol
