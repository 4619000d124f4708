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

// An exclusive advisory lock on register.jsonl.lock, held while it lives. A
// lock on the register itself would not do: a rewrite replaces that file, and
// a writer waiting on the old one would then work on a file no longer in place.
class RegisterLock {
 public:
  static quiba::Result<RegisterLock> take(const std::filesystem::path& dir) {
    const std::filesystem::path path = dir / "register.jsonl.lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return register_error(errno);
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return register_error(err);
    }
    return RegisterLock(fd);
  }
  RegisterLock(RegisterLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  RegisterLock(const RegisterLock&) = delete;
  RegisterLock& operator=(const RegisterLock&) = delete;
  RegisterLock& operator=(RegisterLock&&) = delete;
  ~RegisterLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }

 private:
  explicit RegisterLock(int fd) : fd_(fd) {}
  int fd_;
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
  const RegisterLock lock = QUIBA_TRY(RegisterLock::take(store.dir));
  std::vector<Record> list = QUIBA_TRY(store.records());
  if (!change(list)) return false;
  QUIBA_TRY_STATUS(store.rewrite(list));
  return true;
}

}  // namespace

std::filesystem::path FileStore::register_path() const { return dir / kRegisterName; }

quiba::Status FileStore::append(const Record& record) const {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return quiba::fail(dir.string() + ": " + ec.message());
  const std::string line = record.line() + "\n";
  const RegisterLock lock = QUIBA_TRY(RegisterLock::take(dir));
  const int fd = ::open(register_path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return register_error(errno);
  quiba::Status st = quiba::write_all(fd, line);
  if (::close(fd) != 0 && st.ok()) st = quiba::fail(quiba::error_text(errno));
  if (!st.ok()) return quiba::fail(std::string(kRegisterPrefix) + st.error());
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
  QUIBA_TRY_STATUS(write_private(tmp, text));
  // On the disk before it takes the register's place, so a crash never
  // leaves an empty register behind.
  if (const int err = sync_file(tmp); err != 0) return quiba::fail(tmp.string() + ": " + quiba::error_text(err));
  if (::rename(tmp.c_str(), register_path().c_str()) != 0) return register_error(errno);
  return {};
}

quiba::Status FileStore::update_text(
    const std::function<quiba::Result<std::optional<std::string>>(std::string_view current)>& change) const {
  const RegisterLock lock = QUIBA_TRY(RegisterLock::take(dir));
  const quiba::FileRead r = quiba::read_whole_file(register_path());
  if (!r.ok() && !r.missing()) return quiba::fail(quiba::error_text(r.error));
  const std::optional<std::string> text = QUIBA_TRY(change(r.ok() ? std::string_view(r.bytes) : std::string_view()));
  if (!text) return {};
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text->data()), text->size());
  return quiba::write_file(register_path().string(), bytes);
}

}  // namespace provenance::reg
