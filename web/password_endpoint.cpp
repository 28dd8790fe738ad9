/*
 * Checks a login's password and opens a session when it is right. passwordCandidate takes the psw:
 * field from the parameter text. refusedPassword first takes up any newly stored hash, then
 * applies the loopback-only rule while no hash is stored, the login guard's per-address wait and
 * the one-at-a-time hash check, telling the guard of each failure or success. passwordEndpoint
 * combines these and, on a right password, creates the session and sends its cookie and write
 * token.
 */
#include "web/password_endpoint.h"

#include "auth/route_access.h"
#include "http/peer_address.h"

namespace zol {

std::string_view passwordCandidate(std::string_view parameters, bool& found) {
  constexpr std::string_view kPrefix = "psw:";
  const size_t start = parameters.find(kPrefix);
  found = start != std::string_view::npos;
  if (!found) return {};
  const std::string_view rest = parameters.substr(start + kPrefix.size());
  // "x=1&psw:abc&y=2" gives "abc". A bare "psw:" gives an empty candidate with found true.
  return rest.substr(0, rest.find('&'));
}

void refreshPassword(WebContext& context) {
  refreshPassword(context.passwordFile, context.password, context.sessions);
}

std::optional<Reply> refusedPassword(bool found, const std::string& candidate,
                                     const RequestView& request, WebContext& context, Reply wrong) {
  refreshPassword(context);
  const std::string hash = context.password.storedHash();
  // No stored hash means only a loopback peer may try, and the address of any other peer gets 403
  // before the guard counts anything.
  if (hash.empty() && !isLoopbackAddress(request.peer)) {
    return textReply(403, kLatin1Text,
                     "Forbidden: no site password is set yet, and the default one works only on "
                     "the program's own machine. Log in there (http://localhost/) and use "
                     "\"Change password\", or run the program with --set-password.");
  }
  LoginGuard& guard = *context.loginGuard;
  const std::string address(request.peer);
  const auto now = context.clock();
  // The wait is checked before the password, so a try during the wait gets 429, costs no hash
  // check and is not counted as another failure.
  if (const std::chrono::seconds wait = guard.waitFor(address, now); wait.count() > 0) {
    Reply reply =
        textReply(429, kLatin1Text,
                  "Too many wrong passwords: try again in " + std::to_string(wait.count()) + " s");
    reply.extraHeaders.emplace_back("Retry-After", std::to_string(wait.count()));
    return reply;
  }
  bool right = false;
  // found false leaves right false, so a missing psw: counts as a wrong password.
  if (found && hash.empty()) {
    right = SitePassword::isDefaultPassword(candidate);
  } else if (found) {
    const LoginGuard::Check check = guard.check(hash, candidate);
    // Another check holds the guard, so the answer is 503, and no failure is recorded.
    if (check == LoginGuard::Check::kBusy) {
      Reply reply =
          textReply(503, kLatin1Text, "Busy checking another password: try again in a moment");
      reply.extraHeaders.emplace_back("Retry-After", "1");
      return reply;
    }
    right = check == LoginGuard::Check::kRight;
  }
  if (!right) {
    guard.failed(address, now);
    return wrong;
  }
  guard.succeeded(address);
  return {};
}

Reply passwordEndpoint(std::string_view parameters, const RequestView& request,
                       WebContext& context) {
  bool found = false;
  const std::string candidate(passwordCandidate(parameters, found));
  if (auto refused = refusedPassword(found, candidate, request, context,
                                     textReply(200, kLatin1Html, std::string(kPasswordNo)))) {
    return std::move(*refused);
  }
  const SessionStore::Login login = context.sessions.create(context.clock(), request.peer);
  // An empty id means the store has no room for another session.
  if (login.id.empty()) {
    return textReply(503, kLatin1Text,
                     "Too many sessions (" + std::to_string(SessionStore::kMaxSessions) +
                         " logged in): try again once one has been idle for 30 minutes");
  }
  Reply reply =
      textReply(200, kLatin1Html, R"({"pswAnswer":"yes","token":")" + login.writeToken + R"("})");
  reply.extraHeaders.emplace_back("Set-Cookie",
                                  sessionSetCookie(request, context.httpPort, login.id));
  return reply;
}

}  // namespace zol
