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

// Makes writes beyond the process's file-size limit fail with EFBIG instead
// of ending the process with SIGXFSZ. `write_file` calls it itself; programs
// call it at start so that every other write behaves the same.
void ignore_file_size_signal();

}  // namespace quiba
