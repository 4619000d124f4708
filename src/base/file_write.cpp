#include "base/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

namespace quiba {
namespace {

namespace fs = std::filesystem;

constexpr int kTempAttempts = 100;

Error system_error(int err) { return fail(std::strerror(err)); }

// Writes all of `bytes` to `fd`; 0 or the errno of the failure.
int write_all(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += size_t(n);
  }
  return 0;
}

Status write_in_place(const std::string& path, std::span<const uint8_t> bytes, int extra_flags) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | extra_flags, 0666);
  if (fd < 0) return system_error(errno);
  const int err = write_all(fd, bytes);
  const bool closed = ::close(fd) == 0;
  if (err != 0) return system_error(err);
  if (!closed) return system_error(errno);
  return {};
}

std::string random_suffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::string s(8, 'x');
  for (char& c : s) c = kChars[gen() % (sizeof kChars - 1)];
  return s;
}

// Flushes the folder entry of a rename; a folder that cannot be opened or
// synced (some file systems refuse) does not fail the write.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

void ignore_file_size_signal() {
  static const bool done = [] {
    std::signal(SIGXFSZ, SIG_IGN);
    return true;
  }();
  (void)done;
}

Status write_file(const std::string& path, std::span<const uint8_t> bytes) {
  ignore_file_size_signal();
  if (path.empty()) return system_error(ENOENT);
  if (path.find('\0') != std::string::npos) return fail("the path contains a NUL character");
  fs::path target(path);

  struct stat st {};
  bool exists = ::lstat(path.c_str(), &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    std::error_code ec;
    fs::path resolved = fs::canonical(target, ec);
    // A dangling link: create the file it names, as an ordinary open would.
    if (ec) return write_in_place(path, bytes, O_CREAT);
    target = std::move(resolved);
    exists = ::stat(target.c_str(), &st) == 0;
  }
  if (exists && S_ISDIR(st.st_mode)) return system_error(EISDIR);
  if (exists && !S_ISREG(st.st_mode)) return write_in_place(target.native(), bytes, 0);

  const fs::path folder = target.parent_path();
  const std::string prefix = (folder.empty() ? std::string() : folder.native() + "/") + "." +
                             target.filename().native() + ".part-";
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < kTempAttempts && fd < 0; ++attempt) {
    temp = prefix + random_suffix();
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return system_error(errno);
  }
  if (fd < 0) return system_error(EEXIST);

  int err = write_all(fd, bytes);
  if (err == 0 && exists && ::fchmod(fd, st.st_mode & 07777) != 0) err = errno;
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return system_error(err);
  }
  sync_folder(folder);
  return {};
}

}  // namespace quiba
