// The register file operations of FileStore.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_io.h"
#include "base/file_write.h"
#include "base/utf8.h"
#include "provenance/register/fields.h"
#include "provenance/register/identity.h"
#include "provenance/register/record.h"

namespace provenance::reg {
namespace {

constexpr std::string_view kRegisterName = "register.jsonl";
constexpr std::string_view kRegisterPrefix = "register.jsonl: ";

quiba::Error register_error(int err) { return quiba::fail(std::string(kRegisterPrefix) + quiba::error_text(err)); }

// A failure to take the register's lock: "register.jsonl: {}" and the errno.
struct LockError : quiba::Error {
  int err = 0;
  explicit LockError(int e) : quiba::Error(register_error(e)), err(e) {}
};

// An exclusive advisory lock on the register file itself, held while it
// lives; every writer of this program takes it. A rewrite replaces the file by
// a rename, so a writer that waited on the replaced file takes the lock again
// on the file now in place.
class RegisterLock {
 public:
  // Opens register.jsonl with `flags` beside its access mode (read and write,
  // or only write or only read when the file's mode allows no more) and waits
  // for the lock. With O_CREAT a missing register is created empty.
  static quiba::Result<RegisterLock, LockError> take(const std::filesystem::path& path, int flags,
                                                     int fallback_access) {
    // O_NONBLOCK: a pipe in the register's place would hold an open for
    // writing until a reader comes; it is refused below, as anything but a
    // regular file is. (The flag changes nothing for a regular file, and
    // the lock is waited for all the same.)
    for (;;) {
      int fd = ::open(path.c_str(), O_RDWR | flags | O_CLOEXEC | O_NONBLOCK, 0666);
      bool readable = true;
      if (fd < 0 && errno == EACCES) {
        fd = ::open(path.c_str(), fallback_access | flags | O_CLOEXEC | O_NONBLOCK, 0666);
        readable = fallback_access != O_WRONLY;
      }
      if (fd < 0) return LockError(errno);
      RegisterLock lock(fd, readable);
      struct stat held {}, now {};
      if (::fstat(fd, &held) != 0) return LockError(errno);
      if (!S_ISREG(held.st_mode)) return LockError(quiba::kErrNotRegularFile);
      while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return LockError(errno);
      }
      if (::fstat(fd, &held) != 0) return LockError(errno);
      if (::stat(path.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino) return lock;
      // Replaced (or, by hand, removed) while this one waited: try again.
    }
  }
  RegisterLock(RegisterLock&& o) noexcept : fd_(o.fd_), readable_(o.readable_) { o.fd_ = -1; }
  RegisterLock(const RegisterLock&) = delete;
  RegisterLock& operator=(const RegisterLock&) = delete;
  RegisterLock& operator=(RegisterLock&&) = delete;
  ~RegisterLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  int fd() const { return fd_; }
  bool readable() const { return readable_; }

 private:
  RegisterLock(int fd, bool readable) : fd_(fd), readable_(readable) {}
  int fd_;
  bool readable_;
};

// The records of a register text; blank lines skipped, CR before LF dropped.
quiba::Result<std::vector<Record>> parse_register_text(std::string_view text) {
  std::vector<Record> out;
  std::size_t number = 0;
  for (std::string_view line : content_lines(text)) {
    ++number;
    auto r = parse_record(line);
    if (!r.ok()) return quiba::fail("register.jsonl Zeile " + std::to_string(number) + ": " + r.error());
    out.push_back(std::move(r).value());
  }
  return out;
}

// Reads, changes and rewrites the register under the lock. `change` edits the
// list and says whether anything changed; nothing is written otherwise. A
// missing register is left alone (an empty list has nothing to change).
template <class Change>
quiba::Result<bool> modify(const FileStore& store, Change&& change) {
  struct stat st {};
  if (::stat(store.register_path().c_str(), &st) != 0 && errno == ENOENT) return false;
  const RegisterLock lock = QUIBA_TRY(RegisterLock::take(store.register_path(), 0, O_RDONLY));
  std::vector<Record> list = QUIBA_TRY(store.records());
  if (!change(list)) return false;
  QUIBA_TRY_STATUS(store.rewrite(list));
  return true;
}

}  // namespace

std::filesystem::path FileStore::register_path() const { return dir / kRegisterName; }

quiba::Status FileStore::append(const Record& record) const {
  if (const int err = create_private_dir(dir); err != 0) return quiba::fail(dir.string() + ": " + quiba::error_text(err));
  std::string line = record.line() + "\n";
  const RegisterLock lock = QUIBA_TRY(RegisterLock::take(register_path(), O_APPEND | O_CREAT, O_WRONLY));
  const int fd = lock.fd();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return register_error(errno);
  const off_t before = st.st_size;
  // A last line without its line feed (cut short by an older writer, or by
  // hand) would swallow this one.
  char last = '\n';
  if (before > 0 && lock.readable() && ::pread(fd, &last, 1, before - 1) == 1 && last != '\n') line.insert(0, "\n");
  quiba::Status st_write = quiba::write_all(fd, line);
  if (st_write.ok() && ::fsync(fd) != 0) st_write = quiba::fail(quiba::error_text(errno));
  if (!st_write.ok()) {
    // A line that landed only in part would make every later reading of the
    // register fail: the file goes back to the length it had.
    while (::ftruncate(fd, before) != 0 && errno == EINTR) {
    }
    return quiba::fail(std::string(kRegisterPrefix) + st_write.error());
  }
  return {};
}

quiba::Result<std::vector<Record>> FileStore::records() const {
  const quiba::FileRead r = quiba::read_whole_file(register_path());
  if (r.missing()) return std::vector<Record>();
  if (!r.ok()) return register_error(r.error);
  if (!quiba::check_utf8(r.bytes).ok()) {
    return quiba::fail(std::string(kRegisterPrefix) + "stream did not contain valid UTF-8");
  }
  return parse_register_text(r.bytes);
}

quiba::Result<std::optional<Record>> FileStore::find(uint64_t id) const {
  std::vector<Record> list = QUIBA_TRY(records());
  for (Record& r : list) {
    if (r.id() == id) return std::optional<Record>(std::move(r));
  }
  return std::optional<Record>();
}

uint64_t FileStore::size() const {
  struct stat st {};
  if (::stat(register_path().c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

quiba::Result<uint64_t> FileStore::strip_thumbs() const {
  const uint64_t before = size();
  const bool changed = QUIBA_TRY(modify(*this, [](std::vector<Record>& list) {
    bool any = false;
    for (Record& r : list) {
      any = any || r.thumb.has_value();
      r.thumb.reset();
    }
    return any;
  }));
  if (!changed) return uint64_t{0};
  const uint64_t after = size();
  return before > after ? before - after : uint64_t{0};
}

quiba::Result<bool> FileStore::remove(uint64_t id) const {
  return modify(*this, [id](std::vector<Record>& list) {
    const std::size_t n = list.size();
    std::erase_if(list, [id](const Record& r) { return r.id() == id; });
    return list.size() != n;
  });
}

quiba::Status FileStore::rewrite(const std::vector<Record>& list) const {
  std::string text;
  for (const Record& r : list) {
    text += r.line();
    text += '\n';
  }
  const std::filesystem::path tmp = dir / "register.jsonl.tmp";
  ::unlink(tmp.c_str());
  // A rewrite that fails (a full disk, say) leaves the register as it was and
  // takes its part-written temporary with it.
  const auto failed = [&tmp](quiba::Error e) {
    ::unlink(tmp.c_str());
    return e;
  };
  if (auto st = write_private(tmp, text); !st.ok()) return failed(std::move(st).take_error());
  // On the disk before it takes the register's place, so a crash never
  // leaves an empty register behind.
  if (const int err = sync_file(tmp); err != 0) return failed(quiba::fail(tmp.string() + ": " + quiba::error_text(err)));
  if (::rename(tmp.c_str(), register_path().c_str()) != 0) return failed(register_error(errno));
  return {};
}

quiba::Status FileStore::update_text(
    const std::function<quiba::Result<std::optional<std::string>>(std::string_view current)>& change) const {
  auto lock = RegisterLock::take(register_path(), O_CREAT, O_RDONLY);
  if (!lock.ok()) return quiba::fail(quiba::error_text(std::move(lock).take_error().err));
  const quiba::FileRead r = quiba::read_whole_file(register_path());
  if (!r.ok() && !r.missing()) return quiba::fail(quiba::error_text(r.error));
  const std::optional<std::string> text = QUIBA_TRY(change(r.ok() ? std::string_view(r.bytes) : std::string_view()));
  if (!text) return {};
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text->data()), text->size());
  return quiba::write_file(register_path().string(), bytes);
}

}  // namespace provenance::reg
