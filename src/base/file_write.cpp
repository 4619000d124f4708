#include "base/file_write.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <system_error>
#include <vector>

#include "base/stop_cleanup.h"

namespace quiba {
namespace {

namespace fs = std::filesystem;

constexpr int kTempAttempts = 100;

Error system_error(int err) { return fail(std::strerror(err)); }

// Writes all of `bytes` to `fd`; 0 or the errno of the failure.
int write_fd_fully(int fd, std::span<const uint8_t> bytes) {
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
  const int err = write_fd_fully(fd, bytes);
  const bool closed = ::close(fd) == 0;
  if (err != 0) return system_error(err);
  if (!closed) return system_error(errno);
  return {};
}

// Eight letters and digits from the kernel's random source, so that no one
// can guess a temporary's name ahead of its writer.
std::string random_suffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  uint8_t bytes[8];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // No kernel source (a very old system): a generator seeded once.
      thread_local std::mt19937_64 gen{std::random_device{}()};
      for (; got < sizeof bytes; ++got) bytes[got] = uint8_t(gen());
      break;
    }
    got += size_t(n);
  }
  std::string s(8, 'x');
  for (size_t i = 0; i < s.size(); ++i) s[i] = kChars[bytes[i] % (sizeof kChars - 1)];
  return s;
}

constexpr std::string_view kPartMark = ".part-";
// What a temporary's name adds to the target's part of it: the leading ".",
// the mark, a process id of up to ten digits, "-" and the random suffix.
constexpr size_t kTempNameExtra = 1 + kPartMark.size() + 10 + 1 + 8;
// The name length most file systems allow, when the folder does not say.
constexpr long kDefaultNameMax = 255;

// The target's part of its temporaries' names: the target's own name when
// the whole temporary name fits the folder's name limit; for a longer name,
// its beginning (cut between characters) and a hash of the whole, so that
// every name a folder can hold can also be written by a rename. The same
// target always gets the same part, which is how stale temporaries are found.
std::string temporary_stem(const fs::path& folder, const std::string& name) {
  long name_max = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  if (name_max <= 0) name_max = kDefaultNameMax;
  if (name.size() + kTempNameExtra <= size_t(name_max)) return name;
  uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
  for (unsigned char c : name) hash = (hash ^ c) * 0x100000001b3ull;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tail = "~";
  for (int shift = 60; shift >= 0; shift -= 4) tail += kHex[(hash >> shift) & 0xF];
  const size_t fixed = kTempNameExtra + tail.size();
  size_t keep = std::min(size_t(name_max) > fixed ? size_t(name_max) - fixed : 0, name.size());
  // Not inside a UTF-8 sequence: continuation bytes are 10xxxxxx.
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return name.substr(0, keep) + tail;
}

// A temporary older than this has no writer any more, whatever its name says.
constexpr auto kStaleAge = std::chrono::hours(24);

// The writer's process id in a temporary's name after the ".part-" mark
// ("PID-RANDOM"), or 0 when the name holds none (the form without it).
pid_t writer_of(std::string_view suffix) {
  const size_t dash = suffix.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 9) return 0;
  pid_t pid = 0;
  for (char c : suffix.substr(0, dash)) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

bool writer_is_gone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

// The stale temporaries of the files of one folder, by target name, as found
// when the process first writes there: a folder is listed once per process,
// not once per file written into it (a batch writes thousands).
struct StaleCache {
  std::mutex mu;
  std::map<std::string, std::map<std::string, std::vector<std::string>>> by_folder;
};

StaleCache& stale_cache() {
  static StaleCache* c = new StaleCache();  // lives as long as the process
  return *c;
}

std::map<std::string, std::vector<std::string>> list_stale(const fs::path& folder) {
  std::map<std::string, std::vector<std::string>> out;
  std::error_code ec;
  fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
  const auto now = fs::file_time_type::clock::now();
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (name.size() < 2 || name[0] != '.') continue;
    const size_t mark = name.rfind(kPartMark);
    if (mark == std::string::npos || mark < 2) continue;
    std::error_code e;
    if (!it->is_regular_file(e) || e) continue;
    const pid_t pid = writer_of(std::string_view(name).substr(mark + kPartMark.size()));
    bool stale = writer_is_gone(pid);
    if (!stale) {
      const auto written = it->last_write_time(e);
      stale = !e && now - written > kStaleAge;
    }
    if (stale) out[name.substr(1, mark - 1)].push_back(name);
  }
  return out;
}

void remove_stale_temporaries(const fs::path& folder, const std::string& target_name) {
  StaleCache& c = stale_cache();
  std::vector<std::string> names;
  {
    std::lock_guard lock(c.mu);
    auto found = c.by_folder.find(folder.native());
    if (found == c.by_folder.end()) found = c.by_folder.emplace(folder.native(), list_stale(folder)).first;
    auto entry = found->second.find(target_name);
    if (entry == found->second.end()) return;
    names = std::move(entry->second);
    found->second.erase(entry);
  }
  for (const std::string& n : names) (void)::unlink((folder.empty() ? fs::path(n) : folder / n).c_str());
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

Result<Temporary> create_temporary_beside(const std::string& target, unsigned mode) {
  const fs::path t(target);
  const fs::path folder = t.parent_path();
  const std::string name = temporary_stem(folder, t.filename().native());
  remove_stale_temporaries(folder, name);
  const std::string prefix = (folder.empty() ? std::string() : folder.native() + "/") + "." + name +
                             std::string(kPartMark) + std::to_string(::getpid()) + "-";
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string path = prefix + random_suffix();
    // Listed before it exists: a stop signal between its creation and its
    // listing would leave it behind, one before its creation removes nothing.
    const int entry = stop_cleanup::remove_on_stop(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode & 0777));
    if (fd >= 0) return Temporary{fd, std::move(path), entry};
    const int err = errno;
    stop_cleanup::forget(entry);
    if (err != EEXIST) return system_error(err);
  }
  return system_error(EEXIST);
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
  // The temporary has the final mode from the start; a new file gets the
  // usual one.
  auto temp = create_temporary_beside(p.target_, r.exists ? (r.st.st_mode & 0777) : 0666);
  if (!temp.ok()) return fail(temp.error());
  p.fd_ = temp->fd;
  p.temp_ = std::move(temp->path);  // ours from here on, so the destructor may remove it
  p.stop_entry_ = temp->stop_entry;
  return p;
}

PendingFile::PendingFile(PendingFile&& o) noexcept
    : fd_(o.fd_),
      temp_(std::move(o.temp_)),
      target_(std::move(o.target_)),
      mode_(o.mode_),
      error_(o.error_),
      stop_entry_(o.stop_entry_) {
  o.fd_ = -1;
  o.temp_.clear();
  o.stop_entry_ = -1;
}

PendingFile::~PendingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
  stop_cleanup::forget(stop_entry_);
}

Status PendingFile::write(std::span<const uint8_t> bytes) {
  if (error_ == 0 && fd_ >= 0) error_ = write_fd_fully(fd_, bytes);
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
  stop_cleanup::forget(stop_entry_);
  stop_entry_ = -1;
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
