#include "base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_io.h"

namespace quiba {

std::string input_too_large(uint64_t max_bytes) {
  return "larger than the input limit of " + std::to_string(max_bytes) + " bytes";
}

Result<std::string> read_regular_file(const std::filesystem::path& path, uint64_t max_bytes) {
  // Non-blocking, so that opening a pipe without a writer returns at once.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(error_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(kNotRegularFile);
  if (uint64_t(st.st_size) > max_bytes) return fail(input_too_large(max_bytes));
  std::string bytes;
  bytes.reserve(size_t(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(error_text(errno));
    }
    if (n == 0) break;
    // A file that grows while it is read is held to the same limit.
    if (uint64_t(n) > max_bytes - bytes.size()) return fail(input_too_large(max_bytes));
    bytes.append(buf, size_t(n));
  }
  return bytes;
}

}  // namespace quiba
