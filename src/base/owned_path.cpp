#include "base/owned_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>

#include "base/file_io.h"
#include "base/fill.h"

namespace quiba {
namespace {

constexpr std::string_view kForeignOwner = "owned by another user (uid {})";
constexpr std::string_view kWritableByOthers = "writable by group or others";
constexpr std::string_view kSkipWarning =
    "skipped {}: {}; add-on folders must belong to you or root and be writable only by their owner";
// Links followed on one way at most, as the system's own path lookup does.
constexpr int kMaxLinks = 40;

std::string foreign_owner(uid_t uid) { return fill(kForeignOwner, {std::to_string(uid)}); }
bool own_or_root(uid_t uid) { return uid == ::geteuid() || uid == 0; }

std::string skip_warning(const std::filesystem::path& path, std::string_view why) {
  return fill(kSkipWarning, {path.string(), why});
}

// Appends the names of `path` (its root left out) to the front of `todo`, in
// order.
void push_front_names(std::deque<std::string>& todo, const std::filesystem::path& path) {
  std::deque<std::string> names;
  for (const std::filesystem::path& part : path.relative_path()) names.push_back(part.string());
  todo.insert(todo.begin(), names.begin(), names.end());
}

// Why a file may not be trusted, or nothing.
std::optional<std::string> file_reason(const struct stat& st) {
  if (!own_or_root(st.st_uid)) return foreign_owner(st.st_uid);
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return std::string(kWritableByOthers);
  return std::nullopt;
}

// Why a folder on the way may not be trusted, or nothing.
std::optional<std::string> folder_reason(const struct stat& st) {
  if (!own_or_root(st.st_uid)) return foreign_owner(st.st_uid);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)) return std::string(kWritableByOthers);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> untrusted_reason(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return error_text(errno);
  return file_reason(st);
}

std::optional<std::string> addon_skip_warning(const std::filesystem::path& path) {
  const std::optional<std::string> why = untrusted_reason(path);
  if (!why) return std::nullopt;
  return skip_warning(path, *why);
}

std::optional<std::string> addon_file_skip_warning(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return skip_warning(path, error_text(errno));
  if (auto why = file_reason(st)) return skip_warning(path, *why);
  if (!S_ISREG(st.st_mode)) return skip_warning(path, kNotRegularFile);
  return std::nullopt;
}

std::optional<std::string> program_skip_warning(const std::filesystem::path& program) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path whole = program.is_absolute() ? program : fs::absolute(program, ec);
  if (ec) return skip_warning(program, ec.message());
  // Walked name by name from the root; `at` is always a folder reached
  // without links, so ".." is its parent.
  fs::path at = whole.root_path();
  struct stat st {};
  if (::lstat(at.c_str(), &st) != 0) return skip_warning(at, error_text(errno));
  if (auto why = folder_reason(st)) return skip_warning(at, *why);
  std::deque<std::string> todo;
  push_front_names(todo, whole);
  int links = 0;
  while (!todo.empty()) {
    const std::string name = std::move(todo.front());
    todo.pop_front();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      at = at.parent_path();
      continue;
    }
    const fs::path next = at / name;
    if (::lstat(next.c_str(), &st) != 0) return skip_warning(next, error_text(errno));
    if (S_ISLNK(st.st_mode)) {
      // Only its owner (or root, or the owner of a sticky folder) can put
      // another link in its place; where it leads is checked in turn.
      if (!own_or_root(st.st_uid)) return skip_warning(next, foreign_owner(st.st_uid));
      if (++links > kMaxLinks) return skip_warning(next, error_text(ELOOP));
      const fs::path target = fs::read_symlink(next, ec);
      if (ec) return skip_warning(next, ec.message());
      if (target.is_absolute()) at = target.root_path();
      push_front_names(todo, target);
      continue;
    }
    const bool last = std::all_of(todo.begin(), todo.end(), [](const std::string& n) { return n.empty() || n == "."; });
    if (!last && !S_ISDIR(st.st_mode)) return skip_warning(next, error_text(ENOTDIR));
    if (auto why = last ? file_reason(st) : folder_reason(st)) return skip_warning(next, *why);
    at = next;
  }
  return std::nullopt;
}

}  // namespace quiba
