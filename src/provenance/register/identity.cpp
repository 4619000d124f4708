#include "provenance/register/identity.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <variant>

#include "base/base64.h"
#include "base/file_io.h"
#include "base/file_write.h"
#include "base/regular_file.h"
#include "base/stop_cleanup.h"
#include "base/json.h"
#include "base/json_reader.h"
#include "base/utf8.h"
#include "provenance/register/fields.h"

namespace provenance::reg {
namespace {

namespace jr = quiba::json_reader;

constexpr std::string_view kFields[] = {"owner", "seed", "key", "created"};

}  // namespace

quiba::Result<IdentityFile> parse_identity_file(std::string_view text) {
  const jr::Value doc = QUIBA_TRY(jr::parse(text));
  return parse_identity_file(doc);
}

quiba::Result<IdentityFile> parse_identity_file(const jr::Value& doc) {
  IdentityFile f;
  std::string* fields[] = {&f.owner, &f.seed, &f.key, &f.created};
  QUIBA_TRY_STATUS(
      read_record(doc, kFields, 4, "struct IdentityFile", [&](std::size_t k, const jr::Value& v) -> quiba::Status {
        *fields[k] = QUIBA_TRY(text_field(v));
        return {};
      }));
  return f;
}

namespace {

// The four fields one per line (pretty) or all on one line (compact).
std::string identity_file_json(const IdentityFile& file, bool pretty) {
  std::string out = pretty ? "{\n" : "{";
  const std::pair<std::string_view, const std::string*> rows[] = {
      {"owner", &file.owner}, {"seed", &file.seed}, {"key", &file.key}, {"created", &file.created}};
  for (std::size_t k = 0; k < 4; ++k) {
    out += pretty ? "  \"" : "\"";
    out += rows[k].first;
    out += pretty ? "\": " : "\":";
    quiba::append_json_quote_all_short(out, *rows[k].second);
    if (k + 1 < 4) out += ',';
    if (pretty) out += '\n';
  }
  out += "}";
  return out;
}

}  // namespace

std::string identity_file_text(const IdentityFile& file) { return identity_file_json(file, true); }

std::string identity_file_compact(const IdentityFile& file) { return identity_file_json(file, false); }

std::array<uint8_t, 32> public_key_of_seed(const std::array<uint8_t, 32>& seed) {
  [[maybe_unused]] static const int sodium_ready = sodium_init();
  std::array<uint8_t, 32> pk{};
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(pk.data(), sk, seed.data());
  sodium_memzero(sk, sizeof sk);
  return pk;
}

Identity::Identity(std::string_view owner, const std::array<uint8_t, 32>& seed)
    : owner_(quiba::trim_white(owner)), seed_(seed), public_key_(public_key_of_seed(seed)) {}

quiba::Result<Identity> Identity::from_file(const IdentityFile& file) {
  auto decoded = quiba::base64::decode(file.seed);
  if (!decoded.ok()) return quiba::fail("Schlüsseldatei nicht lesbar: " + decoded.error());
  if ((*decoded).size() != 32) return quiba::fail("Schlüsseldatei: Seed hat nicht 32 Bytes");
  std::array<uint8_t, 32> seed{};
  std::copy((*decoded).begin(), (*decoded).end(), seed.begin());
  sodium_memzero((*decoded).data(), (*decoded).size());
  Identity id(file.owner, seed);
  sodium_memzero(seed.data(), seed.size());
  if (id.public_key() != file.key) return quiba::fail("Schlüsseldatei: öffentlicher Schlüssel passt nicht zum Seed");
  return id;
}

IdentityFile Identity::to_file(std::string created) const {
  return IdentityFile{owner_, quiba::base64::encode(seed_.data(), seed_.size()), public_key(), std::move(created)};
}

std::string Identity::public_key() const { return quiba::base64::encode(public_key_.data(), public_key_.size()); }

std::string Identity::fingerprint() const { return key_fingerprint(public_key()); }

std::string Identity::sign_base64(std::string_view message) const {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(pk, sk, seed_.data());
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
  sodium_memzero(sk, sizeof sk);
  return quiba::base64::encode(sig, sizeof sig);
}

std::string key_fingerprint(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i > 0 && i % 2 == 0) out += '-';
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xF];
  }
  return out;
}

quiba::Status write_private(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return quiba::fail(path.string() + ": " + quiba::error_text(errno));
  quiba::Status st = quiba::write_all(fd, bytes);
  if (::close(fd) != 0 && st.ok()) st = quiba::fail(quiba::error_text(errno));
  if (!st.ok()) return quiba::fail(path.string() + ": " + st.error());
  return {};
}

int sync_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = ::fsync(fd) != 0 ? errno : 0;
  ::close(fd);
  return err;
}

std::filesystem::path FileStore::key_file_path() const {
  const char* env = std::getenv("QUIBA_KEY_FILE");
  if (env && *env) return std::filesystem::path(env);
  return dir / "key.json";
}

quiba::Result<std::optional<IdentityFile>> FileStore::load_identity() const {
  const std::filesystem::path path = key_file_path();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return std::optional<IdentityFile>();
  // The kind and size are looked at before the file is opened for reading:
  // a pipe without a writer would hold the caller for good, a device or a
  // huge file would be read until memory runs out.
  auto text = quiba::read_regular_file(path, kMaxKeyFileBytes);
  if (!text.ok()) {
    if (text.error() == quiba::kNotRegularFile) {
      return quiba::fail("key.json: " + path.string() + " ist keine gewöhnliche Datei — eine Schlüsseldatei ist eine "
                         "kleine Textdatei");
    }
    if (text.error() == quiba::input_too_large(kMaxKeyFileBytes)) {
      return quiba::fail("key.json: " + path.string() + " ist größer als " + std::to_string(kMaxKeyFileBytes) +
                         " Bytes — eine Schlüsseldatei ist klein");
    }
    return quiba::fail("key.json: " + text.error());
  }
  auto parsed = parse_identity_file(*text);
  if (!parsed.ok()) return quiba::fail("key.json: " + parsed.error());
  return std::optional<IdentityFile>(std::move(parsed).value());
}

namespace {

// An exclusive advisory lock on a folder, held while it lives; nothing when
// the folder cannot be opened or locked.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The folder's descriptor while it is locked, else -1.
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Removes every entry of the folder whose name begins with `prefix` (never a
// folder, and a link as the link, not what it names).
void remove_with_prefix(int folder_fd, std::string_view prefix) {
  const int scan = ::dup(folder_fd);
  if (scan < 0) return;
  DIR* d = ::fdopendir(scan);
  if (!d) {
    ::close(scan);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    if (std::string_view(e->d_name).starts_with(prefix)) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  for (const std::string& name : names) ::unlinkat(folder_fd, name.c_str(), 0);
}

// The folder that holds the key file, and the name prefix of the temporaries
// a save makes there.
std::filesystem::path key_folder(const std::filesystem::path& key) {
  return key.has_parent_path() ? key.parent_path() : std::filesystem::path(".");
}

std::string key_part_prefix(const std::filesystem::path& key) { return "." + key.filename().string() + ".part-"; }

}  // namespace

int create_private_dir(const std::filesystem::path& dir) {
  std::filesystem::path d = dir;
  if (!d.has_filename()) d = d.parent_path();  // a trailing separator
  struct stat st {};
  if (::stat(d.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : EEXIST;
  if (d.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(d.parent_path(), ec);
    if (ec) return ec.value();
  }
  if (::mkdir(d.c_str(), 0700) == 0) return 0;
  const int err = errno;
  // Made by someone else meanwhile.
  if (err == EEXIST && ::stat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  return err;
}

quiba::Status FileStore::save_identity(const IdentityFile& file) const {
  if (const int err = create_private_dir(dir); err != 0) return quiba::fail(dir.string() + ": " + quiba::error_text(err));
  const std::filesystem::path path = key_file_path();
  // Held until the save is done: temporaries found under it are leftovers
  // (see remove_key_leftovers).
  const FolderLock lock(key_folder(path));
  if (lock.fd() >= 0) remove_with_prefix(lock.fd(), key_part_prefix(path));
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    return quiba::fail(path.string() + " gibt es schon — ein Schlüssel wird nie überschrieben");
  }
  const std::string text = identity_file_text(file);
  if (text.size() > kMaxKeyFileBytes) {
    return quiba::fail(path.string() + ": eine Schlüsseldatei hat höchstens " + std::to_string(kMaxKeyFileBytes) +
                       " Bytes — der Name ist zu lang");
  }
  // The whole text goes into the temporary file first and is then linked to
  // the final name, so key.json never exists half-written and two writers
  // cannot both succeed (link refuses an existing name).
  auto made = quiba::create_temporary_beside(path.native(), 0600);
  if (!made.ok()) return quiba::fail(path.string() + ": " + made.error());
  const int fd = made->fd;
  const std::string tmp = made->path;
  quiba::Status st_write = quiba::write_all(fd, text);
  if (st_write.ok() && ::fsync(fd) != 0) st_write = quiba::fail(quiba::error_text(errno));
  if (::close(fd) != 0 && st_write.ok()) st_write = quiba::fail(quiba::error_text(errno));
  if (st_write.ok() && ::link(tmp.c_str(), path.c_str()) != 0) st_write = quiba::fail(quiba::error_text(errno));
  ::unlink(tmp.c_str());
  quiba::stop_cleanup::forget(made->stop_entry);
  if (!st_write.ok()) return quiba::fail(path.string() + ": " + st_write.error());
  return {};
}

void FileStore::remove_key_leftovers() const {
  // Key writers of one folder take turns under this lock, so every temporary
  // found while holding it was left by a writer that no longer runs (killed
  // while writing, say) and may hold a whole private key: it goes.
  const std::filesystem::path path = key_file_path();
  const FolderLock lock(key_folder(path));
  if (lock.fd() >= 0) remove_with_prefix(lock.fd(), key_part_prefix(path));
}

}  // namespace provenance::reg
