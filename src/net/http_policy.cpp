#include "net/http_policy.h"

#include <mutex>
#include <utility>

#include "base/debug_quote.h"
#include "base/fill.h"

namespace quiba::net {
namespace {

std::mutex& policy_lock() {
  static std::mutex m;
  return m;
}
HttpPolicy& policy_value() {
  static HttpPolicy p;
  return p;
}
std::mutex& allow_lock() {
  static std::mutex m;
  return m;
}
std::vector<std::string>& allow_value() {
  static std::vector<std::string> v;
  return v;
}
// The run-time narrowing of the declared list; empty when none.
std::vector<std::string>& narrow_value() {
  static std::vector<std::string> v;
  return v;
}

constexpr std::string_view kDisabled =
    "HTTP requests are disabled. Re-run with `--http=auto` (lets the script declare its allow-list) or "
    "`--http=allow:{}` to grant this host explicitly.";
constexpr std::string_view kNotInProcessList =
    "host '{}' is not in the process HTTP allow-list (configured: {}). Pass it via `--http=allow:{},\u2026`.";
constexpr std::string_view kNotInScriptList =
    "host '{}' is not in the script's allow-list. Add it with `Engine.allowExternalURL([...])` or via "
    "`//!HTTP_ALLOW: \u2026` directive.";
constexpr std::string_view kNoHost = "URL has no host";
constexpr std::string_view kInvalidUrl = "invalid URL: {}";
constexpr std::string_view kPatternNotAscii = "host pattern {} cannot be converted to ASCII: {}";
constexpr std::string_view kStarInNonAsciiLabel = "a \"*\" inside a label that is not ASCII";

bool glob_matches(std::string_view host_in, std::string_view pattern_in) {
  const std::string host = ascii_lower(host_in);
  const std::string pattern = ascii_lower(pattern_in);
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (;;) {
    const size_t star = pattern.find('*', start);
    if (star == std::string::npos) {
      pieces.push_back(std::string_view(pattern).substr(start));
      break;
    }
    pieces.push_back(std::string_view(pattern).substr(start, star - start));
    start = star + 1;
  }
  const std::string_view h = host;
  size_t pos = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const std::string_view piece = pieces[i];
    if (piece.empty()) continue;
    if (i == 0) {
      if (h.substr(0, piece.size()) != piece) return false;
      pos = piece.size();
    } else if (i + 1 == pieces.size()) {
      const std::string_view tail = h.substr(pos);
      if (tail.size() < piece.size() || tail.substr(tail.size() - piece.size()) != piece) return false;
    } else {
      const size_t at = h.find(piece, pos);
      if (at == std::string_view::npos) return false;
      pos = at + piece.size();
    }
  }
  return true;
}

std::string quoted_list(const std::vector<std::string>& patterns) {
  std::string out = "[";
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (i > 0) out += ", ";
    out += quiba::debug_quote(patterns[i]);
  }
  return out + "]";
}

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

Result<std::string> ascii_pattern(const std::string& pattern) {
  if (is_ascii(pattern)) return pattern;
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t dot = pattern.find('.', start);
    const std::string_view label =
        std::string_view(pattern).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (is_ascii(label)) {
      out += label;
    } else if (label.find('*') != std::string_view::npos) {
      return fail(fill(kPatternNotAscii, {quiba::debug_quote(pattern), kStarInNonAsciiLabel}));
    } else {
      Result<std::string> ascii = ascii_domain(label);
      if (!ascii.ok()) return fail(fill(kPatternNotAscii, {quiba::debug_quote(pattern), ascii.error()}));
      out += *ascii;
    }
    if (dot == std::string::npos) return out;
    out += '.';
    start = dot + 1;
  }
}

}  // namespace

Result<std::vector<std::string>> ascii_host_patterns(std::vector<std::string> patterns) {
  for (std::string& p : patterns) p = QUIBA_TRY(ascii_pattern(p));
  return patterns;
}

void set_http_policy(HttpPolicy policy) {
  std::lock_guard lk(policy_lock());
  policy_value() = std::move(policy);
}

HttpPolicy http_policy() {
  std::lock_guard lk(policy_lock());
  return policy_value();
}

void set_script_allow_list(std::vector<std::string> hosts) {
  std::lock_guard lk(allow_lock());
  allow_value() = std::move(hosts);
  narrow_value().clear();
}

void narrow_script_allow_list(std::vector<std::string> hosts) {
  std::lock_guard lk(allow_lock());
  narrow_value() = std::move(hosts);
}

bool host_matches_any(std::string_view host, const std::vector<std::string>& patterns) {
  for (const std::string& p : patterns) {
    if (p == "*") return true;
    if (p.find('*') != std::string::npos) {
      if (glob_matches(host, p)) return true;
    } else if (ascii_lower(p) == ascii_lower(host)) {
      return true;
    }
  }
  return false;
}

Result<Url> check_url_allowed(std::string_view text) {
  auto parsed = parse_url(text);
  if (!parsed.ok()) return fail(fill(kInvalidUrl, {parsed.error()}));
  Url url = std::move(parsed).value();
  if (!url.host || url.host->empty()) return fail(std::string(kNoHost));
  const std::string& host = *url.host;
  const HttpPolicy policy = http_policy();
  if (policy.kind == HttpPolicyKind::Disabled) return fail(fill(kDisabled, {host}));
  if (policy.kind == HttpPolicyKind::Allow && !host_matches_any(host, policy.hosts))
    return fail(fill(kNotInProcessList, {host, quoted_list(policy.hosts), host}));
  std::vector<std::string> declared, narrowed;
  {
    std::lock_guard lk(allow_lock());
    declared = allow_value();
    narrowed = narrow_value();
  }
  // Under `auto` the script's own list is the only one: a script that
  // declares no host reaches none.
  if (policy.kind == HttpPolicyKind::Auto && declared.empty() && narrowed.empty())
    return fail(fill(kNotInScriptList, {host}));
  const bool allowed = (declared.empty() || host_matches_any(host, declared)) &&
                       (narrowed.empty() || host_matches_any(host, narrowed));
  if (!allowed) return fail(fill(kNotInScriptList, {host}));
  return url;
}

std::vector<std::string> script_allow_list() {
  std::lock_guard lk(allow_lock());
  return allow_value();
}

}  // namespace quiba::net
