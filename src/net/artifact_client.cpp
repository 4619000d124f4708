/*
 * Calls a procedure of the artifact service by posting JSON over HTTP and turns each outcome into
 * a parsed answer or a short error text. artifact_call builds the URL, adds a bearer token when
 * one is set, maps transport failures, then requires a UTF-8 JSON body. Statuses below 400 return
 * the parsed body; higher statuses are classified using the string members read by answer_text.
 */
#include "net/artifact_client.h"

#include "base/fill.h"
#include "base/utf8.h"
#include "net/http.h"

namespace quiba::net {
namespace {

constexpr uint64_t kTimeoutSeconds = 60;
constexpr std::string_view kArtifactTimedOut = "artifact server timed out after {} s";
constexpr std::string_view kUnreachable = "artifact server not reachable";
constexpr std::string_view kUnreadable = "artifact server: cannot read response: {}";
constexpr std::string_view kUnexpected = "artifact server: unexpected response (HTTP {})";
constexpr std::string_view kNotFound = "not found";
constexpr std::string_view kAccessDenied = "access denied";
constexpr std::string_view kServerStatus = "server error (HTTP {})";
constexpr std::string_view kServerCode = "server error ({})";

}  // namespace

// Returns the first member with that name if it is a string; a non-object answer, a missing member
// or a non-string value gives an empty text.
std::string answer_text(const json_reader::Value& answer, std::string_view name) {
  if (answer.kind != json_reader::Value::Kind::Object) return {};
  for (const json_reader::Member& m : answer.members)
    if (m.key == name) return m.v().is_string() ? m.v().text : std::string();
  return {};
}

Result<json_reader::Value> artifact_call(const ArtifactServer& server, std::string_view procedure,
                                         std::string request) {
  std::string_view base = server.server_url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  const std::string url = std::string(base) + "/artifact.v1.ArtifactService/" + std::string(procedure);
  HeaderList headers{{"Content-Type", "application/json"}};
  if (!server.token.empty()) headers.emplace_back("Authorization", "Bearer " + server.token);
  // The timeout is passed in milliseconds (60 s becomes 60000), and the answer size is capped at
  // kMaxArtifactAnswer.
  const PostAnswer a = post_trusted(url, headers, std::move(request), kTimeoutSeconds * 1000, kMaxArtifactAnswer);
  switch (a.failure) {
    case PostAnswer::Failure::TimedOut:
      return fail(fill(kArtifactTimedOut, {std::to_string(kTimeoutSeconds)}));
    case PostAnswer::Failure::Unreachable:
      return fail(std::string(kUnreachable));
    case PostAnswer::Failure::Unreadable:
      return fail(fill(kUnreadable, {a.reason}));
    case PostAnswer::Failure::None:
      break;
  }
  // An answer that is not UTF-8 is reported as unreadable before parsing is tried.
  if (Status utf8 = check_utf8(a.body); !utf8.ok()) return fail(fill(kUnreadable, {utf8.error()}));
  auto parsed = json_reader::parse(a.body);
  // A body that does not parse is reported with its status, even when the status is below 400.
  if (!parsed.ok()) return fail(fill(kUnexpected, {std::to_string(a.status)}));
  if (a.status < 400) return std::move(parsed).value();
  const std::string code = answer_text(*parsed, "code");
  const std::string message = answer_text(*parsed, "message");
  // Not-found is decided first, from the code or from either phrase in the message, so a
  // permission_denied code with "not found" in the message still gives "not found".
  if (code == "not_found" || message.find("no such file") != std::string::npos ||
      message.find("not found") != std::string::npos)
    return fail(std::string(kNotFound));
  // Without a code only the status is reported; otherwise authentication and permission codes
  // become "access denied" and any other code is named.
  if (code.empty()) return fail(fill(kServerStatus, {std::to_string(a.status)}));
  if (code == "unauthenticated" || code == "permission_denied") return fail(std::string(kAccessDenied));
  return fail(fill(kServerCode, {code}));
}

}  // namespace quiba::net
