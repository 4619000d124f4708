#include "base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include "base/bytes.h"

#include "base/file_write.h"
#include "base/stop_cleanup.h"

namespace quiba {

bool FileRead::missing() const { return error == ENOENT; }

namespace {

// Why a file of this kind is not read: EISDIR for a folder, and under
// RegularOnly kErrNotRegularFile for anything but a regular file; 0 when it
// is read.
int kind_error(const struct stat& st, FileKinds kinds) {
  if (S_ISDIR(st.st_mode)) return EISDIR;
  return kinds == FileKinds::RegularOnly && !S_ISREG(st.st_mode) ? kErrNotRegularFile : 0;
}

// Opens `path` for reading when its kind allows it; the descriptor, with the
// open file's status in `st`, or -1 with the reason in `error` (an errno
// value or kErrNotRegularFile). The kind is looked at before the file is
// opened: opening a pipe that has no writer would wait for one, and a device
// is never opened. The name may change hands meanwhile: under RegularOnly,
// O_NONBLOCK keeps such an open from waiting, and the open file's own kind
// decides.
int open_for_reading(const char* path, FileKinds kinds, struct stat& st, int& error) {
  if (::stat(path, &st) != 0) {
    error = errno;
    return -1;
  }
  if ((error = kind_error(st, kinds)) != 0) return -1;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | (kinds == FileKinds::RegularOnly ? O_NONBLOCK : 0));
  if (fd < 0) {
    error = errno;
    return -1;
  }
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else {
    error = kind_error(st, kinds);
  }
  if (error != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

FileRead read_whole_file(const std::filesystem::path& path) {
  FileRead r;
  struct stat st {};
  const int fd = open_for_reading(path.c_str(), FileKinds::RegularOnly, st, r.error);
  if (fd < 0) return r;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      r.error = errno;
      r.bytes.clear();
      break;
    }
    if (n == 0) break;
    r.bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return r;
}

std::string input_too_large(uint64_t limit) {
  return limit == kMaxInputBytes ? std::string(kInputTooLarge)
                                 : "larger than the input limit of " + std::to_string(limit) + " bytes";
}

namespace {

// Reads `path` into `out` (a byte container), or gives the reason.
template <class Bytes>
Status read_named(const std::string& path, Bytes& out, FileKinds kinds, uint64_t limit) {
  limit = std::min(limit, kMaxInputBytes);
  out.clear();
  if (path.find('\0') != std::string::npos) return fail(error_text(ENOENT));
  struct stat st {};
  int error = 0;
  const int fd = open_for_reading(path.c_str(), kinds, st, error);
  if (fd < 0) return fail(error_text(error));
  const auto done = [fd](Status s) {
    ::close(fd);
    return s;
  };
  const bool regular = S_ISREG(st.st_mode);
  if (kinds == FileKinds::RegularOnly && !regular) return done(fail(kNotRegularFile));
  // A regular file is read in one piece of its size and a byte more (to
  // meet its end in the same read), anything else in pieces.
  std::size_t expected = 0;
  if (regular) {
    if (uint64_t(st.st_size) > limit) return done(fail(input_too_large(limit)));
    expected = std::size_t(st.st_size) + 1;
  }
  constexpr std::size_t kPiece = std::size_t(1) << 16;
  while (true) {
    // Never more than one byte past the limit.
    const std::size_t have = out.size();
    std::size_t want = have < expected ? expected - have : kPiece;
    want = std::size_t(std::min<uint64_t>(want, limit + 1 - have));
    out.resize(have + want);
    const ssize_t n = ::read(fd, out.data() + have, want);
    if (n < 0) {
      const int e = errno;
      out.resize(have);
      if (e == EINTR) continue;
      out.clear();
      out.shrink_to_fit();
      return done(fail(error_text(e)));
    }
    out.resize(have + std::size_t(n));
    if (out.size() > limit) {
      // A stream without end, or a file that grew while it was read.
      out.clear();
      out.shrink_to_fit();
      return done(fail(input_too_large(limit)));
    }
    if (n == 0) break;
  }
  return done(Status{});
}

}  // namespace

Result<std::string> read_named_file(const std::string& path, FileKinds kinds, uint64_t limit) {
  std::string out;
  QUIBA_TRY_STATUS(read_named(path, out, kinds, limit));
  return out;
}

Status read_named_file(const std::string& path, std::vector<uint8_t>& out, FileKinds kinds, uint64_t limit) {
  return read_named(path, out, kinds, limit);
}

std::string error_text(int errnum) {
  if (errnum == kErrNotRegularFile) return kNotRegularFile;
  return std::strerror(errnum);
}

Status write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(error_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}


Status write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  // Never a half-written file: the one whole-file writer replaces it.
  return write_file(path.native(), {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

Status replace_file_atomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  // A fresh name of our own beside the target (same file system, so the
  // rename is atomic), created exclusively with the asked bits.
  auto temp = create_temporary_beside(path.native(), mode);
  if (!temp.ok()) return fail(path.string() + ": " + temp.error());
  const int fd = temp->fd;
  const std::string tmp = temp->path;
  // Exactly the asked bits, whatever the umask; a failure only leaves them narrower.
  (void)::fchmod(fd, static_cast<mode_t>(mode));
  Status st = write_all(fd, bytes);
  if (st.ok() && ::fsync(fd) != 0) st = fail(error_text(errno));
  if (::close(fd) != 0 && st.ok()) st = fail(error_text(errno));
  if (!st.ok()) {
    ::unlink(tmp.c_str());
    stop_cleanup::forget(temp->stop_entry);
    return fail(tmp + ": " + st.error());
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    stop_cleanup::forget(temp->stop_entry);
    return fail(path.string() + ": " + error_text(e));
  }
  stop_cleanup::forget(temp->stop_entry);
  return {};
}

}  // namespace quiba
