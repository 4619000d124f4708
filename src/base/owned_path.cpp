#include "base/owned_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_io.h"

namespace quiba {

std::optional<std::string> untrusted_reason(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return error_text(errno);
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return "owned by another user (uid " + std::to_string(st.st_uid) + ")";
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return std::string("writable by group or others");
  return std::nullopt;
}

std::optional<std::string> addon_skip_warning(const std::filesystem::path& path) {
  const std::optional<std::string> why = untrusted_reason(path);
  if (!why) return std::nullopt;
  return "skipped " + path.string() + ": " + *why +
         "; add-on folders must belong to you or root and be writable only by their owner";
}

}  // namespace quiba
