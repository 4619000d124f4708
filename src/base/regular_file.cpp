/*
 * Reads through read_named_file for regular files only, reporting a folder's EISDIR as
 * kNotRegularFile, the same reason as other non-regular files.
 */
#include "base/regular_file.h"

#include <cerrno>

namespace quiba {

Result<std::string> read_regular_file(const std::filesystem::path& path, uint64_t max_bytes) {
  Result<std::string> r = read_named_file(path.native(), FileKinds::RegularOnly, max_bytes);
  if (!r.ok() && r.error() == error_text(EISDIR)) return fail(kNotRegularFile);
  return r;
}

}  // namespace quiba
