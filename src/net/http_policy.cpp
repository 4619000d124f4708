#include "net/http_policy.h"

#include <mutex>
#include <utility>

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

}  // namespace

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
}

std::vector<std::string> script_allow_list() {
  std::lock_guard lk(allow_lock());
  return allow_value();
}

}  // namespace quiba::net
