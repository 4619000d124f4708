#pragma once
// The process-wide HTTP ceiling set once by the runner from `--http=`, and the
// host allow-list of the script being evaluated. Each lives behind its own lock.
#include <string>
#include <vector>

namespace quiba::net {

enum class HttpPolicyKind { Disabled, Auto, Allow };

struct HttpPolicy {
  HttpPolicyKind kind = HttpPolicyKind::Disabled;
  // Host patterns ("example.org", "*.example.org"); used only with Allow.
  std::vector<std::string> hosts;

  static HttpPolicy disabled() { return {}; }
  static HttpPolicy automatic() { return {HttpPolicyKind::Auto, {}}; }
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

}  // namespace quiba::net
