#include "runner/batch.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/debug_quote.h"
#include "base/file_io.h"
#include "base/utf8.h"
#include "base/utf8_lossy.h"
#include "runner/fill.h"

namespace quiba::runner::batch {
namespace {

constexpr std::string_view kReadList = "read list {}: {}";
constexpr std::string_view kListNotText = "stream did not contain valid UTF-8: {}";
constexpr std::string_view kListNamesNoFiles = "list {} names no files";
constexpr std::string_view kListLineNul = "list {} line {} holds a NUL byte";
constexpr std::string_view kListLineNotItem = "list {} line {} names {}: {}";
constexpr std::string_view kLeftOut = "{}: {}";
constexpr std::string_view kNameNotText = "its name is not valid UTF-8";

// A path inside a message: quoted, with its control characters and the bytes
// that are no UTF-8 escaped.
std::string shown_path(std::string_view path) { return escape_controls(debug_quote(path)); }

// What a file of this mode is, in a few words.
std::string_view kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "a special file";
}

bool has_wildcard(std::string_view s) { return s.find_first_of("*?[") != std::string_view::npos; }

Result<FileList> read_list_file(const std::string& path) {
  // Like every file a run is given: a regular file within the input limit,
  // so that a pipe without a writer cannot hang the run nor a device flood it.
  const Result<std::string> r = read_named_file(path, FileKinds::RegularOnly);
  if (!r.ok()) return fail(fill(kReadList, {path, r.error()}));
  if (auto e = check_utf8(*r); !e.ok()) return fail(fill(kReadList, {path, fill(kListNotText, {e.error()})}));
  // Every line is checked before the first item runs: a line cut short by a
  // NUL byte would open another file, and a pipe would hang the run.
  FileList files;
  for (ListLine& l : list_entries(*r)) {
    const std::string line = std::to_string(l.line);
    if (l.path.find('\0') != std::string::npos) return fail(fill(kListLineNul, {path, line}));
    if (auto why = not_an_item(l.path)) return fail(fill(kListLineNotItem, {path, line, shown_path(l.path), *why}));
    files.push_back(std::move(l.path));
  }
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

// The matching entries of one folder, sorted byte-wise. A name that is not
// text is not matched; when it would match (and, in a folder component,
// names a folder) its path goes to `not_text`, when given.
FileList match_in_folder(const std::string& base, std::string_view component, bool last,
                         FileList* not_text) {
  FileList out, untold;
  std::error_code ec;
  std::filesystem::directory_iterator it(base, ec);
  if (ec) return out;
  const std::filesystem::directory_iterator end;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    if (name.empty()) continue;
    if (is_valid_utf8(name)) {
      if (glob_match(component, name)) out.push_back(entry_path(base, name));
      continue;
    }
    if (!not_text || !glob_match(component, utf8_lossy(name))) continue;
    std::error_code dir_ec;
    std::string path = entry_path(base, name);
    if (last || std::filesystem::is_directory(path, dir_ec)) untold.push_back(std::move(path));
  }
  std::sort(out.begin(), out.end());
  if (not_text) {
    std::sort(untold.begin(), untold.end());
    not_text->insert(not_text->end(), std::make_move_iterator(untold.begin()), std::make_move_iterator(untold.end()));
  }
  return out;
}

void drop_dot_slash(std::string& path) {
  if (path.rfind("./", 0) == 0) path.erase(0, 2);
}

}  // namespace

std::vector<ListLine> list_entries(std::string_view text) {
  // An editor's byte-order mark marks the encoding; it is no part of a path.
  text = without_byte_order_mark(text);
  std::vector<ListLine> out;
  std::size_t start = 0, number = 1;
  for (; start <= text.size(); ++number) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_white(line);
    if (!line.empty() && line.front() != '#') out.push_back({std::string(line), number});
    start = end + 1;
  }
  return out;
}

FileList list_lines(std::string_view text) {
  FileList out;
  for (ListLine& l : list_entries(text)) out.push_back(std::move(l.path));
  return out;
}

std::optional<std::string> not_an_item(const std::string& path) {
  struct stat st {};
  struct stat own {};
  const bool is_link = ::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode)) return std::nullopt;
    return std::string(is_link ? "a link to " : "") + std::string(kind_of(st.st_mode)) + ", not a regular file";
  }
  const int e = errno;
  if (!is_link) return error_text(e);
  if (e == ENOENT) return std::string("a link to nothing");
  return "a link that cannot be followed: " + error_text(e);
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

FileList glob_expand(std::string_view pattern, FileList* not_text) {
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
  FileList untold;
  for (; next < components.size(); ++next) {
    FileList found;
    const bool last = next + 1 == components.size();
    for (const std::string& base : bases) {
      FileList here = match_in_folder(base, components[next], last, not_text ? &untold : nullptr);
      found.insert(found.end(), std::make_move_iterator(here.begin()), std::make_move_iterator(here.end()));
    }
    bases = std::move(found);
    if (bases.empty()) break;
  }
  for (std::string& path : bases) drop_dot_slash(path);
  if (not_text)
    for (std::string& path : untold) {
      drop_dot_slash(path);
      not_text->push_back(std::move(path));
    }
  return bases;
}

Result<FileList> expand_pattern(const std::string& binding, std::vector<std::string>* left_out) {
  if (!binding.empty() && binding.front() == '@') return read_list_file(binding.substr(1));
  if (has_wildcard(binding)) {
    // The folder components need entries of every type; the items are the
    // regular files among the matches, all known before the first runs.
    FileList not_text, items;
    std::vector<std::pair<std::string, std::string>> notes;  // path, why
    for (std::string& path : glob_expand(binding, &not_text)) {
      if (auto why = not_an_item(path)) notes.emplace_back(std::move(path), std::move(*why));
      else items.push_back(std::move(path));
    }
    for (std::string& path : not_text) notes.emplace_back(std::move(path), std::string(kNameNotText));
    std::stable_sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (left_out)
      for (const auto& [path, why] : notes) left_out->push_back(fill(kLeftOut, {shown_path(path), why}));
    return items;
  }
  if (binding.find(',') != std::string::npos) return split_commas(binding);
  return FileList{binding};
}

}  // namespace quiba::runner::batch
