#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/utf8.h"
#include "runner/blob.h"

namespace quiba::runner::blob {
namespace {

constexpr std::string_view kMagic = "QUIBA-COMPILE-V1";
constexpr std::size_t kTrailerSize = 24;
constexpr std::uint32_t kVersion = 1;

// Reads the payload fields one at a time; every read first checks that the
// rest of the bytes covers it.
class FieldReader {
 public:
  explicit FieldReader(std::string_view bytes) : rest_(bytes) {}

  std::optional<std::uint32_t> u32() {
    if (rest_.size() < 4) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(rest_[static_cast<std::size_t>(i)]);
    rest_.remove_prefix(4);
    return v;
  }

  std::optional<std::string> text() {
    const auto len = u32();
    if (!len || rest_.size() < *len) return std::nullopt;
    const std::string_view t = rest_.substr(0, *len);
    if (!is_valid_utf8(t)) return std::nullopt;
    rest_.remove_prefix(*len);
    return std::string(t);
  }

 private:
  std::string_view rest_;
};

bool read_exact(int fd, std::uint64_t offset, char* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = ::pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<EmbeddedBlob> parse_blob(std::string_view bytes) {
  FieldReader r(bytes);
  const auto version = r.u32();
  if (!version || *version != kVersion) return std::nullopt;
  if (!r.text()) return std::nullopt;  // leading text: checked, not used
  EmbeddedBlob blob;
  auto script = r.text();
  if (!script) return std::nullopt;
  // Written from a script file, perhaps with its editor's byte-order mark,
  // which would hide the first line's directive.
  blob.script = without_byte_order_mark(*script);
  const auto addon_count = r.u32();
  if (!addon_count) return std::nullopt;
  // The counts are trusted only as far as the bytes go: each item is read
  // before it is stored, so a huge count fails at the first missing field.
  for (std::uint32_t i = 0; i < *addon_count; ++i) {
    auto manifest = r.text();
    if (!manifest) return std::nullopt;
    auto bundle = r.text();
    if (!bundle) return std::nullopt;
    blob.addons.push_back({std::move(*manifest), std::move(*bundle)});
  }
  const auto manifest_count = r.u32();
  if (!manifest_count) return std::nullopt;
  for (std::uint32_t i = 0; i < *manifest_count; ++i) {
    auto m = r.text();
    if (!m) return std::nullopt;
    blob.manifests.push_back(std::move(*m));
  }
  return blob;
}

std::optional<EmbeddedBlob> read_blob_from_file(const std::string& path) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || st.st_size < 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size < kTrailerSize) return std::nullopt;
  char trailer[kTrailerSize];
  if (!read_exact(fd.get(), size - kTrailerSize, trailer, kTrailerSize)) return std::nullopt;
  if (std::string_view(trailer, kMagic.size()) != kMagic) return std::nullopt;
  std::uint64_t offset = 0;
  for (int i = 7; i >= 0; --i) offset = (offset << 8) | static_cast<unsigned char>(trailer[16 + i]);
  if (offset >= size - kTrailerSize) return std::nullopt;
  const std::uint64_t length = size - kTrailerSize - offset;
  std::string payload;
  try {
    payload.resize(static_cast<std::size_t>(length));
  } catch (...) {
    return std::nullopt;
  }
  if (!read_exact(fd.get(), offset, payload.data(), payload.size())) return std::nullopt;
  return parse_blob(payload);
}

std::optional<EmbeddedBlob> read_self_blob() { return read_blob_from_file("/proc/self/exe"); }

}  // namespace quiba::runner::blob
