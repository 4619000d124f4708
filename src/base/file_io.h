#pragma once
// Whole-file reads and writes with the platform's own error descriptions, for
// the small files the programs keep and the files named on a command line.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>
#include <cstdint>

#include "base/bytes.h"
#include "base/result.h"

namespace quiba {

// Why a file is not read: a non-regular file under FileKinds::RegularOnly.
inline constexpr const char* kNotRegularFile = "not a regular file";

// An error number beside the platform's own: the file is there but is no
// regular file. error_text gives kNotRegularFile for it.
inline constexpr int kErrNotRegularFile = -1;

struct FileRead {
  std::string bytes;
  int error = 0;  // errno of the failure, or kErrNotRegularFile; 0 on success
  bool ok() const { return error == 0; }
  bool missing() const;  // the file (or a folder on its path) does not exist
};

// Reads the whole file (links followed) when it is a regular file, as the
// small files the programs keep at fixed places are. Anything else fails
// before a byte is read: a folder with EISDIR, a pipe, a device or a socket
// with kErrNotRegularFile. Opening never blocks, so a pipe put in the place
// of such a file cannot hold the program.
FileRead read_whole_file(const std::filesystem::path& path);

// Which files a named-file read accepts: only regular files (links
// followed), which is what a script or an add-on may name, or also streams
// (a pipe, a device, a terminal) that a user names on the command line.
enum class FileKinds { RegularOnly, AnyStream };

// "larger than the input limit of {} bytes" with the limit; for the default
// limit this is kInputTooLarge.
std::string input_too_large(uint64_t limit);

// The whole content of a named file, at most `limit` bytes: kMaxInputBytes
// (base/bytes.h), the limit of every input the programs read whole, unless a
// caller shares that limit out. A file that says it is larger is refused
// before anything is read, a stream that goes on past the limit once the
// limit is reached ("larger than the input limit of {limit} bytes"). A non-regular file under RegularOnly is
// refused before it is opened for reading, so a pipe without a writer cannot
// block and a device cannot be read without end. The error is the reason
// alone: the system's description, kNotRegularFile or kInputTooLarge; callers
// name the file in their own words.
Result<std::string> read_named_file(const std::string& path, FileKinds kinds = FileKinds::RegularOnly,
                                    uint64_t limit = kMaxInputBytes);
Status read_named_file(const std::string& path, std::vector<uint8_t>& out,
                       FileKinds kinds = FileKinds::RegularOnly, uint64_t limit = kMaxInputBytes);

// The platform's description of an errno value ("No such file or directory"),
// kNotRegularFile for kErrNotRegularFile.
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
