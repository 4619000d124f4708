#pragma once
// Fills the "{}" holes of a message pattern in order, so that the fixed texts
// can stay whole as named constants. Other braces are left alone; holes
// without an argument stay as they are.
#include <initializer_list>
#include <string>
#include <string_view>

namespace quiba {

inline std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(pattern.size() + 32);
  auto it = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && it != args.end()) {
      out += *it++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace quiba
