#include "web/password_endpoint.h"

#include "web/password.h"

namespace zol {

std::string_view passwordCandidate(std::string_view parameters, bool& found) {
  constexpr std::string_view kPrefix = "psw:";
  const size_t start = parameters.find(kPrefix);
  found = start != std::string_view::npos;
  if (!found) return {};
  const std::string_view rest = parameters.substr(start + kPrefix.size());
  return rest.substr(0, rest.find('&'));
}

Reply passwordEndpoint(std::string_view parameters, const std::string& passwordHash,
                       SessionStore& sessions, SessionStore::Clock::time_point now) {
  bool found = false;
  const std::string_view candidate = passwordCandidate(parameters, found);
  if (!found || !verifyPassword(passwordHash, std::string(candidate))) {
    return textReply(200, kLatin1Html, std::string(kPasswordNo));
  }
  const SessionStore::Login login = sessions.create(now);
  Reply reply =
      textReply(200, kLatin1Html, R"({"pswAnswer":"yes","token":")" + login.writeToken + R"("})");
  reply.extraHeaders.emplace_back("Set-Cookie", sessionCookieHeader(login.id));
  return reply;
}

}  // namespace zol
