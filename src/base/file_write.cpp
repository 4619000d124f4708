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

namespace {

// The file a write to `path` replaces: the path itself, or the file a
// symbolic link there names (`dangling` when that file cannot be found);
// `st` holds its status when it exists.
struct Resolved {
  fs::path target;
  bool exists = false;
  bool dangling = false;
  struct stat st {};
};

Result<Resolved> resolve(const std::string& path) {
  if (path.empty()) return system_error(ENOENT);
  if (path.find('\0') != std::string::npos) return fail("the path contains a NUL character");
  Resolved r;
  r.target = path;
  r.exists = ::lstat(path.c_str(), &r.st) == 0;
  if (r.exists && S_ISLNK(r.st.st_mode)) {
    std::error_code ec;
    fs::path resolved = fs::canonical(r.target, ec);
    if (ec) {
      r.dangling = true;
      return r;
    }
    r.target = std::move(resolved);
    r.exists = ::stat(r.target.c_str(), &r.st) == 0;
  }
  return r;
}

}  // namespace

Result<PendingFile> PendingFile::create(const std::string& path) {
  ignore_file_size_signal();
  const Resolved r = QUIBA_TRY(resolve(path));
  if (r.dangling) return system_error(ENOENT);
  if (r.exists && S_ISDIR(r.st.st_mode)) return system_error(EISDIR);
  if (r.exists && !S_ISREG(r.st.st_mode)) return system_error(EINVAL);
  PendingFile p;
  p.target_ = r.target.native();
  p.mode_ = r.exists ? int(r.st.st_mode & 07777) : -1;
  const fs::path folder = r.target.parent_path();
  const std::string prefix = (folder.empty() ? std::string() : folder.native() + "/") + "." +
                             r.target.filename().native() + ".part-";
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    const std::string name = prefix + random_suffix();
    p.fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (p.fd_ >= 0) {
      p.temp_ = name;  // ours from here on, so the destructor may remove it
      return p;
    }
    if (errno != EEXIST) return system_error(errno);
  }
  return system_error(EEXIST);
}

PendingFile::PendingFile(PendingFile&& o) noexcept
    : fd_(o.fd_), temp_(std::move(o.temp_)), target_(std::move(o.target_)), mode_(o.mode_), error_(o.error_) {
  o.fd_ = -1;
  o.temp_.clear();
}

PendingFile::~PendingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

Status PendingFile::write(std::span<const uint8_t> bytes) {
  if (error_ == 0 && fd_ >= 0) error_ = write_all(fd_, bytes);
  return error_ == 0 ? Status{} : system_error(error_);
}

Status PendingFile::write(std::string_view bytes) {
  return write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

Status PendingFile::commit() {
  if (fd_ < 0) return system_error(EBADF);
  int err = error_;
  if (err == 0 && mode_ >= 0 && ::fchmod(fd_, mode_t(mode_)) != 0) err = errno;
  if (err == 0 && ::fsync(fd_) != 0) err = errno;
  if (::close(fd_) != 0 && err == 0) err = errno;
  fd_ = -1;
  if (err == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0) err = errno;
  if (err != 0) return system_error(err);  // the destructor removes the temporary file
  temp_.clear();
  sync_folder(fs::path(target_).parent_path());
  return {};
}

Status write_file(const std::string& path, std::span<const uint8_t> bytes) {
  ignore_file_size_signal();
  const Resolved r = QUIBA_TRY(resolve(path));
  // A dangling link: create the file it names, as an ordinary open would.
  if (r.dangling) return write_in_place(path, bytes, O_CREAT);
  if (r.exists && S_ISDIR(r.st.st_mode)) return system_error(EISDIR);
  if (r.exists && !S_ISREG(r.st.st_mode)) return write_in_place(r.target.native(), bytes, 0);
  auto pending = PendingFile::create(path);
  if (!pending.ok()) return fail(pending.error());
  QUIBA_TRY_STATUS(pending->write(bytes));
  return pending->commit();
}

}  // namespace quiba
