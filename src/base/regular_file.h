#pragma once
// Reading a whole file only when it is a regular file of bounded size. A
// named pipe would block the reader, a device (a link to /dev/zero) would
// never end, and a file larger than memory would end the process; each of
// these is refused with a reason instead.
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/bytes.h"
#include "base/file_io.h"
#include "base/result.h"

namespace quiba {

// The whole file at `path` (links followed) when it is a regular file of at
// most `max_bytes`, also when it grows while being read; otherwise the
// platform's description of the failure, kNotRegularFile or
// input_too_large(max_bytes) (a folder too is no regular file). It is
// read_named_file for regular files only. Opening never blocks, whatever the
// file is.
Result<std::string> read_regular_file(const std::filesystem::path& path, uint64_t max_bytes = kMaxInputBytes);

}  // namespace quiba
