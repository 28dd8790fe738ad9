// Logins granted by "/password.cgi": a random id in a cookie, and a second
// random secret, the write token, that the login reply hands to the page
// itself. A write needs both: a cookie alone is sent by the browser for any
// page that makes a request here (and reaches any server on this host), the
// token only by our page. Sessions end after 30 minutes without use; at most
// kMaxSessions live at once: a further login is refused, and the sessions in
// use are kept. One client address holds at most kMaxPerAddress of them: its
// next login ends its oldest, so that one client cannot fill the table.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace zol {

class SessionStore {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kMaxSessions = 64;
  static constexpr size_t kMaxPerAddress = 8;
  static constexpr std::chrono::minutes kIdleLimit{30};

  // Each 64 hex digits, 256 random bits.
  struct Login {
    std::string id;          // the cookie's value
    std::string writeToken;  // sent back by the page with each write
  };

  // Both empty when kMaxSessions are live. `address` is the client's; an
  // empty one (unknown) is not counted per address.
  Login create(Clock::time_point now, std::string_view address = {});
  // True when `id` names a live session; its idle time starts again.
  bool touch(std::string_view id, Clock::time_point now);
  // True when `id` names a live session whose write token is `writeToken`;
  // its idle time starts again.
  bool allowsWrite(std::string_view id, std::string_view writeToken, Clock::time_point now);
  size_t size() const;
  // Ends every session (the password changed).
  void clear();

 private:
  // Sessions and tokens are kept as hashes, so a lookup's or a comparison's
  // timing says nothing about the tokens themselves.
  using Key = std::array<uint8_t, 32>;
  struct Session {
    Clock::time_point lastUse;
    Key writeKey;
    std::string address;
    uint64_t serial = 0;  // creation order: the lowest of an address is its oldest
  };
  // Ends the oldest of `address`'s sessions when it holds kMaxPerAddress.
  void makeRoomFor(std::string_view address);
  static Key keyOf(std::string_view token);
  void dropExpired(Clock::time_point now);
  // The live session named `id`, or nullptr (an expired one is dropped).
  Session* find(std::string_view id, Clock::time_point now);

  mutable std::mutex mutex_;
  std::map<Key, Session> sessions_;
  uint64_t created_ = 0;
};

// The value of cookie `name` in a Cookie header, empty when it is absent.
std::string_view cookieValue(std::string_view cookieHeader, std::string_view name);

}  // namespace zol
