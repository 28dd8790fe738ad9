#include "web/password_change_endpoint.h"

#include "base/ascii_case.h"
#include "settings/password.h"
#include "web/password_endpoint.h"

namespace zol {
namespace {

Reply refused(unsigned status, std::string message) {
  return textReply(status, kLatin1Text, std::move(message));
}

// The new password from "newpsw:<password>&again:<password>"; empty and
// `problem` set when the body is not that or the two differ.
std::string newPasswordOf(std::string_view body, std::string& problem) {
  constexpr std::string_view kFirst = "newpsw:", kSecond = "again:";
  const size_t amp = body.find('&');
  if (body.substr(0, kFirst.size()) != kFirst || amp == std::string_view::npos ||
      body.substr(amp + 1, kSecond.size()) != kSecond) {
    problem = "Send the new password as newpsw:<password>&again:<password>";
    return {};
  }
  // Any further '&' belongs to a password, which must not hold one.
  if (body.find('&', amp + 1) != std::string_view::npos) {
    problem = passwordProblem("&");
    return {};
  }
  const std::string_view first = body.substr(kFirst.size(), amp - kFirst.size());
  const std::string_view second = body.substr(amp + 1 + kSecond.size());
  if (first != second) {
    problem = "The two new passwords differ.";
    return {};
  }
  problem = passwordProblem(first);
  return problem.empty() ? std::string(first) : std::string();
}

bool isFormBody(std::string_view contentType) {
  constexpr std::string_view kForm = "application/x-www-form-urlencoded";
  return contentType.size() >= kForm.size() &&
         asciiEqualsIgnoreCase(contentType.substr(0, kForm.size()), kForm) &&
         (contentType.size() == kForm.size() || contentType[kForm.size()] == ';' ||
          contentType[kForm.size()] == ' ');
}

}  // namespace

Reply passwordChangeEndpoint(std::string_view method, const RequestView& request,
                             WebContext& context) {
  if (method != "POST") {
    Reply reply = refused(405, "Method Not Allowed: send the new password with POST");
    reply.extraHeaders.emplace_back("Allow", "POST");
    return reply;
  }
  if (context.passwordFile == nullptr) {
    return refused(503, "This server keeps no settings file: the password cannot be changed here");
  }
  // The whole body, not the parameter text cut to 199 bytes: a longer
  // password must be refused, not stored cut.
  std::string problem;
  const std::string password =
      newPasswordOf(isFormBody(request.contentType) ? request.body : std::string_view{}, problem);
  if (!problem.empty()) return refused(400, problem);

  std::string hash;
  if (!context.loginGuard->exclusively([&] { hash = hashPassword(password); })) {
    Reply reply = refused(503, "Busy checking another password: try again in a moment");
    reply.extraHeaders.emplace_back("Retry-After", "1");
    return reply;
  }
  std::string message;
  if (!context.passwordFile->storeHash(hash, message)) return refused(500, message);

  // Whoever knew the old password is logged out; the changer stays in.
  context.password.replace(hash);
  context.sessions.clear();
  // The changer's new session comes with its own write token.
  const SessionStore::Login login = context.sessions.create(context.clock());
  Reply reply = textReply(200, kLatin1Html,
                          R"({"passwordChanged":true,"token":")" + login.writeToken + R"("})");
  reply.extraHeaders.emplace_back("Set-Cookie", sessionCookieHeader(login.id));
  return reply;
}

Reply passwordStateEndpoint(WebContext& context) {
  refreshPassword(context);
  return textReply(200, kLatin1Html,
                   std::string(R"({"defaultPassword":)") +
                       (context.password.isDefault() ? "true" : "false") + "}");
}

}  // namespace zol
