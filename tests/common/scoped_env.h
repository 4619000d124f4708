#pragma once
// Sets (or, with nullptr, unsets) an environment variable for one scope and
// restores the previous state afterwards.
#include <cstdlib>
#include <optional>
#include <string>

namespace quiba_test {

struct ScopedEnv {
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace quiba_test
