// Logins granted by "/password.cgi": a random token in a cookie, needed by
// "/setdata.cgi". Sessions end after 30 minutes without use; at most
// kMaxSessions live at once: a further login is refused, and the sessions in
// use are kept.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace zol {

inline constexpr std::string_view kSessionCookie = "zol_session";

class SessionStore {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kMaxSessions = 64;
  static constexpr std::chrono::minutes kIdleLimit{30};

  // A new session; returns its token (64 hex digits, 256 random bits), or
  // an empty string when kMaxSessions are live.
  std::string create(Clock::time_point now);
  // True when `token` names a live session; its idle time starts again.
  bool touch(std::string_view token, Clock::time_point now);
  size_t size() const;
  // Ends every session (the password changed).
  void clear();

 private:
  // Sessions are kept by a hash of the token, so a lookup's timing says
  // nothing about the tokens themselves.
  using Key = std::array<uint8_t, 32>;
  static Key keyOf(std::string_view token);
  void dropExpired(Clock::time_point now);

  mutable std::mutex mutex_;
  std::map<Key, Clock::time_point> lastUse_;
};

// The value of cookie `name` in a Cookie header, empty when it is absent.
std::string_view cookieValue(std::string_view cookieHeader, std::string_view name);

// The Set-Cookie value that hands `token` to the browser.
std::string sessionCookieHeader(std::string_view token);

}  // namespace zol
