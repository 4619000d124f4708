#include "net/http_policy.h"

#include <mutex>
#include <optional>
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
constexpr std::string_view kPatternNeverMatches =
    "host pattern {} can never match a host: {}; a pattern names hosts only (a host name, an IP address or a glob "
    "such as *.example.org), without a scheme, port or path";
constexpr std::string_view kNoHostChar = "it has the character {}, which no host has";
constexpr std::string_view kNoUrlHost = "no URL has it as its host ({})";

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

// Characters that no host in its normal form holds (":" and "[" "]" only
// around an IPv6 address).
bool no_host_char(unsigned char c) {
  return c < 0x20 || c == 0x7F || std::string_view(" #%/:<>?@[\\]^|").find(char(c)) != std::string_view::npos;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Why a pattern can never match a host, or nothing. Hosts come as the URL
// parser gives them, so a pattern with a scheme, a port, a path, an empty
// label or a character no host has matches none.
std::optional<std::string> never_matches(std::string_view p) {
  if (p.empty()) return "it is empty";
  if (p.find("://") != std::string_view::npos) return "it has a scheme";
  if (p.find_first_of("/?#") != std::string_view::npos) return "it has a path";
  if (p.front() == '[') {
    const size_t close = p.find(']');
    if (close == std::string_view::npos) return fill(kNoUrlHost, {"invalid IPv6 address"});
    const std::string_view after = p.substr(close + 1);
    if (!after.empty() && after.front() == ':') return "it has a port";
    if (!after.empty()) return fill(kNoHostChar, {debug_quote(after.substr(0, 1))});
    if (p.find('*') != std::string_view::npos) return "it has a \"*\" inside an IPv6 address";
    return std::nullopt;
  }
  if (const size_t colon = p.rfind(':'); colon != std::string_view::npos) {
    if (p.find('*') == std::string_view::npos && parse_web_host("[" + std::string(p) + "]").ok())
      return "it is an IPv6 address without its square brackets (write [" + std::string(p) + "])";
    if (p.find(':') == colon && all_digits(p.substr(colon + 1))) return "it has a port";
  }
  for (char c : p)
    if (no_host_char(static_cast<unsigned char>(c))) return fill(kNoHostChar, {debug_quote(std::string(1, c))});
  // A trailing dot is part of a host ("a.example." is such a host); an
  // empty label anywhere else is not.
  for (size_t at = 0;;) {
    const size_t dot = p.find('.', at);
    if (dot == std::string_view::npos) break;
    if (dot == at) return "it has an empty label";
    at = dot + 1;
  }
  return std::nullopt;
}

// A pattern in the form hosts are compared in, or why it is refused.
Result<std::string> host_pattern(const std::string& pattern) {
  const auto refused = [&](std::string_view why) {
    return fail(fill(kPatternNeverMatches, {quiba::debug_quote(pattern), why}));
  };
  const auto not_a_host = [&](std::string_view reason) { return refused(fill(kNoUrlHost, {reason})); };
  if (pattern == "*") return pattern;
  if (std::optional<std::string> why = never_matches(pattern)) return refused(*why);
  // An IPv6 address in the parser's form (compressed, lower case).
  if (pattern.front() == '[') {
    Result<std::string> v6 = parse_web_host(pattern);
    if (!v6.ok()) return not_a_host(v6.error());
    return std::move(v6).value();
  }
  std::string out;
  if (is_ascii(pattern)) {
    out = pattern;
  } else {
    // Label by label, so that a glob keeps its stars.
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
      if (dot == std::string::npos) break;
      out += '.';
      start = dot + 1;
    }
  }
  // What a label became in ASCII ("\uff0e" is a dot) is held to the same
  // rules.
  if (out != pattern)
    if (std::optional<std::string> why = never_matches(out)) return refused(*why);
  if (out.find('*') != std::string::npos) return out;
  // A name or an IPv4 address must be one the URL parser reads as a host;
  // an address in another spelling ("127.1") takes the parser's form, a
  // name stays as written (names compare without regard to case).
  Result<std::string> host = parse_web_host(out);
  if (!host.ok()) return not_a_host(host.error());
  if (*host != ascii_lower(out)) return std::move(host).value();
  return out;
}

}  // namespace

Result<std::vector<std::string>> ascii_host_patterns(std::vector<std::string> patterns) {
  for (std::string& p : patterns) p = QUIBA_TRY(host_pattern(p));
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
