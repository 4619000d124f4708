#pragma once
// Whole-file reads and writes with the platform's own error descriptions, for
// the small files the programs keep and the files named on a command line.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quiba {

struct FileRead {
  std::string bytes;
  int error = 0;  // errno of the failure; 0 on success
  bool ok() const { return error == 0; }
  bool missing() const;  // the file (or a folder on its path) does not exist
};

// Reads the whole file.
FileRead read_whole_file(const std::filesystem::path& path);

// The platform's description of an errno value ("No such file or directory").
std::string error_text(int errnum);

// Writes all of `bytes` to an open file, retrying short and interrupted
// writes; the error is the platform's description alone.
Status write_all(int fd, std::string_view bytes);

// Replaces `path` with `bytes` as `write_file` does (a new file gets 0666
// less the umask); the error is the platform's description alone.
Status write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// Writes `bytes` to `path` without ever leaving a partial file at `path`: a
// fresh temporary file beside it (created owner-only with `mode`), written,
// flushed to disk, then renamed over `path`. Errors: "{path}: {description}"
// with the path that failed.
Status replace_file_atomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode);

}  // namespace quiba
