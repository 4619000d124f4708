#pragma once
// The property the batch-list fuzzer checks, shared with the corpus test. The
// input is up to four texts separated by NUL bytes: a list file's text, a
// wildcard pattern, a file name and a binding.
// - The list's paths are its lines, trimmed, none empty or a comment.
// - The matcher agrees with a plain reading of the pattern rules (memoised
//   backtracking over code points), whatever the pattern's stars.
// - A binding without "@" and wildcards expands to its comma-separated
//   pieces, trimmed, none empty, or to itself when it holds no comma.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "fuzz_driver/nul_parts.h"
#include "runner/batch.h"

namespace batch_fuzz {

using fuzz_input::parts;

inline std::u32string code_points(std::string_view s) {
  std::u32string out;
  for (std::size_t pos = 0; pos < s.size();) out += quiba::utf8_next(s, pos);
  return out;
}

// The pattern rules read plainly: a star takes any run, every other token
// one character; a class ends at the first "]" after its start (after "!" or
// "^"), holds ranges a-z and single characters, and never matches without
// its "]".
class Reference {
 public:
  Reference(std::u32string p, std::u32string n)
      : p_(std::move(p)), n_(std::move(n)), memo_((p_.size() + 1) * (n_.size() + 1), -1) {}
  bool match() { return at(0, 0); }

 private:
  bool at(std::size_t pi, std::size_t ni) {
    signed char& m = memo_[pi * (n_.size() + 1) + ni];
    if (m < 0) m = compute(pi, ni) ? 1 : 0;
    return m == 1;
  }
  bool compute(std::size_t pi, std::size_t ni) {
    if (pi == p_.size()) return ni == n_.size();
    const char32_t c = p_[pi];
    if (c == U'*') return at(pi + 1, ni) || (ni < n_.size() && at(pi, ni + 1));
    if (ni == n_.size()) return false;
    if (c == U'?') return at(pi + 1, ni + 1);
    if (c == U'[') {
      std::size_t s = pi + 1;
      bool negated = false;
      if (s < p_.size() && (p_[s] == U'!' || p_[s] == U'^')) {
        negated = true;
        ++s;
      }
      std::size_t close = s;
      while (close < p_.size() && p_[close] != U']') ++close;
      if (close >= p_.size()) return false;
      bool in = false;
      for (std::size_t k = s; k < close;) {
        if (k + 2 < close && p_[k + 1] == U'-') {
          in = in || (p_[k] <= n_[ni] && n_[ni] <= p_[k + 2]);
          k += 3;
        } else {
          in = in || p_[k] == n_[ni];
          ++k;
        }
      }
      return in != negated && at(close + 1, ni + 1);
    }
    return c == n_[ni] && at(pi + 1, ni + 1);
  }
  std::u32string p_, n_;
  std::vector<signed char> memo_;
};

inline int check_lines(std::string_view text) {
  const auto lines = quiba::runner::batch::list_lines(text);
  std::size_t count = 1;
  for (char c : text) count += c == '\n';
  if (lines.size() > count) return 1;
  for (const std::string& l : lines) {
    if (l.empty() || l.front() == '#' || l.find('\n') != std::string::npos) return 2;
    if (quiba::trim_white(l) != l) return 3;
  }
  return 0;
}

inline int check_match(std::string_view pattern, std::string_view name) {
  const bool got = quiba::runner::batch::glob_match(pattern, name);
  if (!quiba::is_valid_utf8(pattern) || !quiba::is_valid_utf8(name)) return 0;
  if (pattern.size() > 512 || name.size() > 512) return 0;
  return Reference(code_points(pattern), code_points(name)).match() == got ? 0 : 11;
}

inline int check_binding(std::string_view binding) {
  if (binding.empty() || binding.front() == '@' || binding.find_first_of("*?[") != std::string_view::npos) return 0;
  if (binding.find('\0') != std::string_view::npos) return 0;
  auto r = quiba::runner::batch::expand_pattern(std::string(binding));
  if (!r.ok()) return 21;
  if (binding.find(',') == std::string_view::npos) return r->size() == 1 && (*r)[0] == binding ? 0 : 22;
  for (const std::string& piece : *r)
    if (piece.empty() || piece.find(',') != std::string::npos || quiba::trim_white(piece) != piece) return 23;
  return 0;
}

inline int check_batch(const std::uint8_t* data, std::size_t size) {
  const auto p = parts(std::string_view(reinterpret_cast<const char*>(data), size), 4);
  if (int r = check_lines(p[0]); r != 0) return r;
  if (int r = check_match(p[1], p[2]); r != 0) return r;
  return check_binding(p[3]);
}

}  // namespace batch_fuzz
