#include "web/password_change_endpoint.h"

#include "auth/route_access.h"
#include "base/ascii_case.h"
#include "settings/password.h"
#include "web/password_endpoint.h"

namespace zol {
namespace {

Reply refused(unsigned status, std::string message) {
  return textReply(status, kLatin1Text, std::move(message));
}

constexpr std::string_view kFormat =
    "Send oldpsw:<current password>&newpsw:<new password>&again:<new password>";

// The body's fields: "oldpsw:<old>&newpsw:<new>&again:<new>". False and
// `problem` set when the body is not that, the two new ones differ or the new
// one cannot be a password. No stored password holds '&', so the current one
// ends at the first.
bool fieldsOf(std::string_view body, std::string& current, std::string& password,
              std::string& problem) {
  constexpr std::string_view kOld = "oldpsw:", kNew = "&newpsw:", kAgain = "&again:";
  if (!body.starts_with(kOld)) {
    problem = "The current password is missing. " + std::string(kFormat);
    return false;
  }
  const size_t first = body.find('&');
  const size_t second = first == std::string_view::npos ? first : body.find(kAgain, first);
  if (second == std::string_view::npos || !body.substr(first).starts_with(kNew)) {
    problem = std::string(kFormat);
    return false;
  }
  // No '&' stands inside "&newpsw:", so "&again:" is found after it.
  const std::string_view typed = body.substr(first + kNew.size(), second - first - kNew.size());
  if (typed != body.substr(second + kAgain.size())) {
    problem = "The two new passwords differ.";
    return false;
  }
  problem = passwordProblem(typed);
  current = body.substr(kOld.size(), first - kOld.size());
  password = typed;
  return problem.empty();
}

bool isFormBody(std::string_view contentType) {
  constexpr std::string_view kForm = "application/x-www-form-urlencoded";
  return contentType.size() >= kForm.size() &&
         asciiEqualsIgnoreCase(contentType.substr(0, kForm.size()), kForm) &&
         (contentType.size() == kForm.size() || contentType[kForm.size()] == ';' ||
          contentType[kForm.size()] == ' ');
}

}  // namespace

Reply passwordChangeEndpoint(std::string_view, const RequestView& request, WebContext& context) {
  if (context.passwordFile == nullptr) {
    return refused(503, "This server keeps no settings file: the password cannot be changed here");
  }
  // The whole body, not the parameter text cut to 199 bytes: a longer
  // password must be refused, not stored cut.
  std::string current, password, problem;
  if (!fieldsOf(isFormBody(request.contentType) ? request.body : std::string_view{}, current,
                password, problem)) {
    return refused(400, problem);
  }
  if (auto wrong = refusedPassword(true, current, request, context,
                                   refused(403, "The current password is wrong."))) {
    return std::move(*wrong);
  }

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
  const SessionStore::Login login = context.sessions.create(context.clock(), request.peer);
  Reply reply = textReply(200, kLatin1Html,
                          R"({"passwordChanged":true,"token":")" + login.writeToken + R"("})");
  reply.extraHeaders.emplace_back("Set-Cookie",
                                  sessionSetCookie(request, context.httpPort, login.id));
  return reply;
}

Reply passwordStateEndpoint(WebContext& context) {
  refreshPassword(context);
  return textReply(200, kLatin1Html,
                   std::string(R"({"defaultPassword":)") +
                       (context.password.isDefault() ? "true" : "false") + "}");
}

}  // namespace zol
