#pragma once
// Reading binary structures: a bounds-checked view over bytes with big- and
// little-endian fields and sub-views that cannot reach outside their parent,
// and the largest input the program reads from a file or standard input.
//
// A `ByteView` never owns its bytes: it is valid while the buffer it was made
// from lives, and every sub-view lies inside the view it was cut from. Reads
// past the end do not fault: they answer nothing (the optional forms) or mark
// a `ByteCursor` as failed, so a parser checks once at the end of a record.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quiba {

// The largest file or standard-input stream read whole: the size of an
// uncompressed 8-bit RGBA image of the largest size any decoder accepts
// (2^28 pixels), so every decodable file fits and nothing reads without end.
inline constexpr uint64_t kMaxInputBytes = uint64_t(1) << 30;
// Why such an input is not read.
inline constexpr const char* kInputTooLarge = "larger than the input limit of 1073741824 bytes";

class ByteView {
 public:
  constexpr ByteView() = default;
  constexpr ByteView(std::span<const uint8_t> bytes) : bytes_(bytes) {}  // NOLINT: implicit by design
  ByteView(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}  // NOLINT: implicit by design
  ByteView(const uint8_t* data, size_t size) : bytes_(data, size) {}

  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  const uint8_t* data() const { return bytes_.data(); }
  std::span<const uint8_t> span() const { return bytes_; }
  uint8_t operator[](size_t i) const { return bytes_[i]; }

  // Whether [offset, offset + n) lies inside.
  bool has(uint64_t offset, uint64_t n) const { return offset <= size() && n <= size() - offset; }

  // [offset, offset + n), or nothing when it does not lie inside.
  std::optional<ByteView> sub(uint64_t offset, uint64_t n) const {
    if (!has(offset, n)) return std::nullopt;
    return ByteView(bytes_.subspan(size_t(offset), size_t(n)));
  }
  // From offset to the end (empty when offset is at or past the end).
  ByteView from(uint64_t offset) const {
    return offset >= size() ? ByteView() : ByteView(bytes_.subspan(size_t(offset)));
  }
  // At most the first n bytes.
  ByteView first(uint64_t n) const { return ByteView(bytes_.first(size_t(n < size() ? n : size()))); }

  // Whether the bytes at offset equal `text` (no terminator).
  bool starts_with(uint64_t offset, std::string_view text) const {
    return has(offset, text.size()) && std::memcmp(data() + offset, text.data(), text.size()) == 0;
  }

  std::optional<uint8_t> u8(uint64_t o) const {
    if (!has(o, 1)) return std::nullopt;
    return bytes_[size_t(o)];
  }
  std::optional<uint16_t> be16(uint64_t o) const { return field<uint16_t>(o, 2, true); }
  std::optional<uint32_t> be24(uint64_t o) const { return field<uint32_t>(o, 3, true); }
  std::optional<uint32_t> be32(uint64_t o) const { return field<uint32_t>(o, 4, true); }
  std::optional<uint64_t> be64(uint64_t o) const { return field<uint64_t>(o, 8, true); }
  std::optional<uint16_t> le16(uint64_t o) const { return field<uint16_t>(o, 2, false); }
  std::optional<uint32_t> le24(uint64_t o) const { return field<uint32_t>(o, 3, false); }
  std::optional<uint32_t> le32(uint64_t o) const { return field<uint32_t>(o, 4, false); }
  std::optional<uint64_t> le64(uint64_t o) const { return field<uint64_t>(o, 8, false); }
  // An unsigned field of 0 to 8 bytes in either order (0 bytes read as 0).
  std::optional<uint64_t> uint(uint64_t o, int n, bool big_endian) const { return field<uint64_t>(o, n, big_endian); }

 private:
  template <typename T>
  std::optional<T> field(uint64_t o, int n, bool big) const {
    if (n < 0 || n > 8 || !has(o, uint64_t(n))) return std::nullopt;
    uint64_t v = 0;
    const uint8_t* p = data() + o;
    for (int i = 0; i < n; ++i) v |= uint64_t(p[big ? i : n - 1 - i]) << (8 * (n - 1 - i));
    return T(v);
  }

  std::span<const uint8_t> bytes_;
};

// Sequential reads over a view. A read past the end answers 0 (or an empty
// view) and leaves the cursor failed; later reads keep failing.
class ByteCursor {
 public:
  explicit ByteCursor(ByteView view, bool big_endian = true) : view_(view), big_(big_endian) {}

  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  size_t remaining() const { return ok_ ? view_.size() - pos_ : 0; }
  void set_big_endian(bool big) { big_ = big; }

  uint64_t uint(int n) {
    auto v = ok_ ? view_.uint(pos_, n, big_) : std::nullopt;
    if (!v) return fail();
    pos_ += size_t(n);
    return *v;
  }
  uint8_t u8() { return uint8_t(uint(1)); }
  uint16_t u16() { return uint16_t(uint(2)); }
  uint32_t u32() { return uint32_t(uint(4)); }
  uint64_t u64() { return uint(8); }
  ByteView take(uint64_t n) {
    auto v = ok_ ? view_.sub(pos_, n) : std::nullopt;
    if (!v) {
      fail();
      return {};
    }
    pos_ += size_t(n);
    return *v;
  }
  void skip(uint64_t n) { (void)take(n); }

 private:
  uint64_t fail() {
    ok_ = false;
    return 0;
  }
  ByteView view_;
  size_t pos_ = 0;
  bool big_ = true;
  bool ok_ = true;
};

}  // namespace quiba
