#include "runner/batch.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/file_io.h"
#include "base/utf8.h"
#include "runner/fill.h"

namespace quiba::runner::batch {
namespace {

constexpr std::string_view kReadList = "read list {}: {}";
constexpr std::string_view kListNotText = "stream did not contain valid UTF-8: {}";
constexpr std::string_view kListNamesNoFiles = "list {} names no files";

bool has_wildcard(std::string_view s) { return s.find_first_of("*?[") != std::string_view::npos; }

Result<FileList> read_list_file(const std::string& path) {
  // Like every file a run is given: a regular file within the input limit,
  // so that a pipe without a writer cannot hang the run nor a device flood it.
  const Result<std::string> r = read_named_file(path, FileKinds::RegularOnly);
  if (!r.ok()) return fail(fill(kReadList, {path, r.error()}));
  if (auto e = check_utf8(*r); !e.ok()) return fail(fill(kReadList, {path, fill(kListNotText, {e.error()})}));
  FileList files = list_lines(*r);
  // An empty list would leave "@list" to be read as a file name.
  if (files.empty()) return fail(fill(kListNamesNoFiles, {path}));
  return files;
}

FileList split_commas(std::string_view binding) {
  FileList out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = binding.find(',', start);
    const std::string_view piece =
        trim_white(binding.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (!piece.empty()) out.emplace_back(piece);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// One pattern token; every kind but Star consumes exactly one character.
struct Token {
  enum Kind { Literal, Any, Star, Class, Never } kind = Literal;
  char32_t ch = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;  // inclusive; single characters as c..c

  bool matches(char32_t c) const {
    switch (kind) {
      case Literal: return c == ch;
      case Any: return true;
      case Class: {
        bool in = false;
        for (const auto& [lo, hi] : ranges)
          if (lo <= c && c <= hi) {
            in = true;
            break;
          }
        return in != negated;
      }
      case Star:
      case Never: return false;
    }
    return false;
  }
};

std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) out.push_back(utf8_next(s, pos));
  return out;
}

std::vector<Token> tokenize(std::string_view pattern) {
  const std::vector<char32_t> p = code_points(pattern);
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < p.size()) {
    Token t;
    const char32_t c = p[i];
    if (c == U'*') {
      t.kind = Token::Star;
      ++i;
      // Runs of stars match what one star matches.
      if (!out.empty() && out.back().kind == Token::Star) continue;
    } else if (c == U'?') {
      t.kind = Token::Any;
      ++i;
    } else if (c == U'[') {
      std::size_t s = i + 1;
      t.kind = Token::Class;
      if (s < p.size() && (p[s] == U'!' || p[s] == U'^')) {
        t.negated = true;
        ++s;
      }
      std::size_t close = s;
      while (close < p.size() && p[close] != U']') ++close;
      if (close >= p.size()) {
        // Without its closing "]" the class never matches, so neither can the
        // whole pattern.
        t.kind = Token::Never;
        t.ranges.clear();
        out.push_back(std::move(t));
        break;
      }
      for (std::size_t k = s; k < close;) {
        if (k + 2 < close && p[k + 1] == U'-') {
          t.ranges.emplace_back(p[k], p[k + 2]);  // a reversed range holds nothing
          k += 3;
        } else {
          t.ranges.emplace_back(p[k], p[k]);
          ++k;
        }
      }
      i = close + 1;
    } else {
      t.ch = c;
      ++i;
    }
    out.push_back(std::move(t));
  }
  return out;
}

std::string entry_path(const std::string& base, const std::string& name) {
  std::string_view b = base;
  while (!b.empty() && b.back() == '/') b.remove_suffix(1);
  std::string out(b);
  out += '/';
  out += name;
  return out;
}

// The matching entries of one folder, sorted byte-wise.
FileList match_in_folder(const std::string& base, std::string_view component) {
  FileList out;
  std::error_code ec;
  std::filesystem::directory_iterator it(base, ec);
  if (ec) return out;
  const std::filesystem::directory_iterator end;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    if (name.empty() || !is_valid_utf8(name)) continue;
    if (glob_match(component, name)) out.push_back(entry_path(base, name));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

FileList list_lines(std::string_view text) {
  FileList out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_white(line);
    if (!line.empty() && line.front() != '#') out.emplace_back(line);
    start = end + 1;
  }
  return out;
}

bool glob_match(std::string_view pattern, std::string_view name) {
  const std::vector<Token> tokens = tokenize(pattern);
  const std::vector<char32_t> text = code_points(name);
  // Greedy matching that, on a failure, retries only from the most recent
  // star with one more character swallowed: every other token takes exactly
  // one character, so earlier stars never need to be revisited. At most
  // tokens x characters steps.
  std::size_t p = 0, n = 0;
  std::size_t star_p = std::string_view::npos, star_n = 0;
  while (n < text.size()) {
    if (p < tokens.size() && tokens[p].kind == Token::Star) {
      star_p = p++;
      star_n = n;
    } else if (p < tokens.size() && tokens[p].matches(text[n])) {
      ++p;
      ++n;
    } else if (star_p != std::string_view::npos) {
      p = star_p + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < tokens.size() && tokens[p].kind == Token::Star) ++p;
  return p == tokens.size();
}

FileList glob_expand(std::string_view pattern) {
  std::vector<std::string_view> components;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = pattern.find('/', start);
    if (end == std::string_view::npos) {
      components.push_back(pattern.substr(start));
      break;
    }
    components.push_back(pattern.substr(start, end - start));
    start = end + 1;
  }
  const bool absolute = !pattern.empty() && pattern.front() == '/';
  std::size_t next = absolute ? 1 : 0;
  FileList bases{absolute ? "/" : "."};
  if (next < components.size() && !has_wildcard(components[next])) {
    bases = {absolute ? "/" + std::string(components[next]) : std::string(components[next])};
    ++next;
  }
  for (; next < components.size(); ++next) {
    FileList found;
    for (const std::string& base : bases) {
      FileList here = match_in_folder(base, components[next]);
      found.insert(found.end(), std::make_move_iterator(here.begin()), std::make_move_iterator(here.end()));
    }
    bases = std::move(found);
    if (bases.empty()) break;
  }
  for (std::string& path : bases)
    if (path.rfind("./", 0) == 0) path.erase(0, 2);
  return bases;
}

Result<FileList> expand_pattern(const std::string& binding) {
  if (!binding.empty() && binding.front() == '@') return read_list_file(binding.substr(1));
  if (has_wildcard(binding)) return glob_expand(binding);
  if (binding.find(',') != std::string::npos) return split_commas(binding);
  return FileList{binding};
}

}  // namespace quiba::runner::batch
