#pragma once
// Whole-file writes that never leave a half-written file behind.
//
// `write_file` puts the bytes into a fresh temporary file in the target's
// folder, flushes it to the disk and renames it over the target, so a reader
// sees either the previous file or the new one, whatever happens meanwhile
// (a kill, a full disk, a file-size limit). On an error the temporary file is
// removed and the previous file stays as it was.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quiba {

// Replaces the file at `path` with `bytes`. The error's message is the
// system's reason only ("No space left on device"); callers name the file in
// their own words. The parent folder must exist.
//
// A new file gets the usual mode for new files (0666 less the umask); a
// replaced regular file keeps its mode. A symbolic link is followed to the
// file it names. Targets that are not regular files (a device, a pipe) are
// written in place, since they cannot be replaced by a rename.
Status write_file(const std::string& path, std::span<const uint8_t> bytes);

// A fresh temporary file beside a target, for replacing the target by a
// rename: named ".NAME.part-PID-RANDOM" in the target's folder (PID the
// writing process, RANDOM eight unpredictable letters and digits; for a
// target name too long to carry all that within the folder's name limit,
// NAME is its beginning followed by "~" and a hash of the whole), created
// exclusively, so no existing file or link there is ever written through, and
// with the permission bits `mode` less the umask from the start, so a file
// that replaces an owner-only file is never readable by others meanwhile.
// Before that, temporaries of the same target left by writers that are gone
// (killed before they could clean up) are removed: those whose process no
// longer exists, and those older than a day, which no writer takes so long
// over. Another process's temporary that is being written stays. Until its
// owner renames or removes it, a stop signal that ends the process removes it
// too (see base/stop_cleanup.h): the owner calls `stop_cleanup::forget` with
// `stop_entry` once it has done so.
struct Temporary {
  int fd = -1;
  std::string path;
  int stop_entry = -1;
};
Result<Temporary> create_temporary_beside(const std::string& target, unsigned mode);

// A file that replaces `path` once it is complete: a temporary file made by
// `create_temporary_beside` (exclusive, unpredictable, with the final mode
// from the start, stale ones of the same target removed), filled piece by
// piece, then flushed and renamed over the target by `commit`. Until then
// the target is untouched; a pending file that is not committed is removed.
// The target is resolved as `write_file` does: a symbolic link is followed
// to the file it names, a replaced regular file keeps its mode. Errors are
// the system's reason only.
class PendingFile {
 public:
  // Only for regular files (or none yet) at `path`; a folder, device or
  // pipe there is refused.
  static Result<PendingFile> create(const std::string& path);
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  PendingFile(const PendingFile&) = delete;
  ~PendingFile();

  // Appends bytes.
  Status write(std::span<const uint8_t> bytes);
  Status write(std::string_view bytes);
  // The temporary file's path, to read back what was written.
  const std::string& temp_path() const { return temp_; }
  // Flushes the file to the disk and renames it over the target.
  Status commit();

 private:
  PendingFile() = default;
  int fd_ = -1;
  std::string temp_;
  std::string target_;
  int mode_ = -1;  // the replaced file's mode bits, -1 for a new file
  int error_ = 0;  // the first failed write
  int stop_entry_ = -1;  // the temporary's entry in the list a stop signal removes
};

// Makes writes beyond the process's file-size limit fail with EFBIG instead
// of ending the process with SIGXFSZ. `write_file` calls it itself; programs
// call it at start so that every other write behaves the same.
void ignore_file_size_signal();

}  // namespace quiba
