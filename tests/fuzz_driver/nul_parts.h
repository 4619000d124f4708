#pragma once
// Fuzz inputs that hold several texts separated by NUL bytes.
#include <cstddef>
#include <string_view>
#include <vector>

namespace fuzz_input {

// The first n - 1 NUL-separated texts of `all` and the rest as the last one;
// texts that are missing are empty.
inline std::vector<std::string_view> parts(std::string_view all, std::size_t n) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < n) {
    const std::size_t nul = all.find('\0');
    if (nul == std::string_view::npos) break;
    out.push_back(all.substr(0, nul));
    all.remove_prefix(nul + 1);
  }
  out.push_back(all);
  while (out.size() < n) out.emplace_back();
  return out;
}

}  // namespace fuzz_input
