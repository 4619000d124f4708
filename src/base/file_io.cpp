#include "base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/file_write.h"

namespace quiba {

bool FileRead::missing() const { return error == ENOENT; }

FileRead read_whole_file(const std::filesystem::path& path) {
  FileRead r;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    r.error = errno;
    return r;
  }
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

std::string error_text(int errnum) { return std::strerror(errnum); }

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
  // A name of our own beside the target (same file system, so the rename is
  // atomic); O_EXCL so an existing file or link there is never written through.
  std::filesystem::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = path;
    tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return fail(tmp.string() + ": " + error_text(errno));
  // Exactly the asked bits, whatever the umask; a failure only leaves them narrower.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
  }
  Status st = write_all(fd, bytes);
  if (st.ok() && ::fsync(fd) != 0) st = fail(error_text(errno));
  if (::close(fd) != 0 && st.ok()) st = fail(error_text(errno));
  if (!st.ok()) {
    ::unlink(tmp.c_str());
    return fail(tmp.string() + ": " + st.error());
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return fail(path.string() + ": " + error_text(e));
  }
  return {};
}

}  // namespace quiba
