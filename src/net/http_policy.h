#pragma once
// The process-wide HTTP ceiling set once by the runner from `--http=`, and the
// host allow-list of the script being evaluated. Each lives behind its own lock.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "net/url.h"

namespace quiba::net {

// Disabled: no request at all. Auto: the script's own list decides, and a
// script that declares none reaches no host. All: any host, unless the
// script's own list narrows it. Allow: the hosts of the list, narrowed again
// by the script's own list when it has one.
enum class HttpPolicyKind { Disabled, Auto, All, Allow };

struct HttpPolicy {
  HttpPolicyKind kind = HttpPolicyKind::Disabled;
  // Host patterns ("example.org", "*.example.org"); used only with Allow.
  std::vector<std::string> hosts;

  static HttpPolicy disabled() { return {}; }
  static HttpPolicy automatic() { return {HttpPolicyKind::Auto, {}}; }
  static HttpPolicy all() { return {HttpPolicyKind::All, {}}; }
  static HttpPolicy allow(std::vector<std::string> hosts) {
    return {HttpPolicyKind::Allow, std::move(hosts)};
  }
  bool operator==(const HttpPolicy&) const = default;
};

// Replaces the process-wide policy. Never fails.
void set_http_policy(HttpPolicy policy);
// A copy of the current process-wide policy (Disabled until set).
HttpPolicy http_policy();

// Replaces the current script's host allow-list; empty means the script
// declared none. Called before every evaluation so nothing carries over.
void set_script_allow_list(std::vector<std::string> hosts);
// A copy of the current script allow-list.
std::vector<std::string> script_allow_list();

// Narrows the script's own list at run time: a host must then match these
// patterns as well as the declared list, so a script can take hosts away
// from what it declared but never add one. An empty list lifts the
// narrowing again. The next set_script_allow_list drops it.
void narrow_script_allow_list(std::vector<std::string> hosts);

// The patterns in the form hosts are compared in. Hosts come in their ASCII
// form, so a pattern with non-ASCII characters has each label between its
// dots converted as the URL parser converts a domain name
// ("*.b\u00fccher.example" gives "*.xn--bcher-kva.example"); an IP address
// takes the parser's form ("[0::1]" gives "[::1]", "127.1" gives
// "127.0.0.1"); every other pattern stays as written. A pattern that could
// never match a host is refused with a message that names it and says
// why: an empty one, one with a scheme, a port or a path, a bare IPv6
// address (hosts have theirs in square brackets), an empty label (a
// trailing dot is part of a host and may stay), a character no host has,
// or a name the parser refuses; so is one that cannot be converted (a "*"
// within a non-ASCII label, a label that IDNA refuses). The process list,
// the script's directives and allowExternalURL all pass through this.
Result<std::vector<std::string>> ascii_host_patterns(std::vector<std::string> patterns);

// Whether `host` matches one of `patterns`: "*" matches every host, a pattern
// with "*" is a glob whose stars span any run of characters (dots included),
// any other pattern must equal the host ignoring ASCII case.
bool host_matches_any(std::string_view host, const std::vector<std::string>& patterns);

// Parses `url` and checks its host against the process policy and the script
// allow-list. Under Auto a script that declared no host (in its directives or
// at run time) reaches none; under Allow the process list decides alone then. The parsed URL is what a request must send; the error is the
// refusal text.
Result<Url> check_url_allowed(std::string_view url);

}  // namespace quiba::net
