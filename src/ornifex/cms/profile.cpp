/*
 * Reads ICC profile bytes into a Profile and provides the element readers and signature
 * conversions it relies on. Profile::parse checks the 132-byte header and the tag count, then
 * builds a TagTable of signature, offset and size entries over the bytes, trimmed to the size
 * field where that field is smaller. It reads the tags in a fixed order; each helper yields an
 * empty optional for a missing tag and an error for a damaged one. Finally it checks each LUT's
 * channel counts against the colour spaces. LUT tags become pipeline stages through parse_lut,
 * while text tags never fail and fall back to an empty string.
 */
#include "ornifex/cms/profile.h"

#include <cmath>

#include "ornifex/cms/text.h"
#include "ornifex/cms/write.h"

namespace ornifex_cms {
namespace {

// Packs four characters big-endian, with the first in the top byte, so it matches be32 of the same
// bytes in a file and can serve as a switch label.
constexpr uint32_t profile_sig4(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}

using Bytes = std::span<const uint8_t>;

// Callers check bounds first.
uint16_t be16(Bytes b, size_t off) { return static_cast<uint16_t>((b[off] << 8) | b[off + 1]); }
uint32_t be32(Bytes b, size_t off) {
  return (uint32_t(b[off]) << 24) | (uint32_t(b[off + 1]) << 16) | (uint32_t(b[off + 2]) << 8) | uint32_t(b[off + 3]);
}
// Signed 16.16 fixed point: bytes 00 01 80 00 give 98304/65536 = 1.5, and FF FF 00 00 give -1.0.
double s15(Bytes b, size_t off) { return static_cast<double>(static_cast<int32_t>(be32(b, off))) / 65536.0; }

// Whether [off, off + len) lies inside a slice of `size` bytes, without wrapping.
bool fits(size_t size, size_t off, size_t len) {
  // For example, an offset near SIZE_MAX plus a length of 4 overflows and is rejected instead of
  // wrapping to a small end.
  size_t end = 0;
  return !__builtin_add_overflow(off, len, &end) && end <= size;
}

bool mul_ok(size_t a, size_t b, size_t& out) { return !__builtin_mul_overflow(a, b, &out); }

// For example, 13 becomes 16 and 12 stays 12.
size_t round_up4(size_t n) { return (n + 3) & ~size_t{3}; }

std::string sig_text(Bytes four) { return text::to_utf8(text::decode_utf8(four)); }

std::string num(uint64_t v) { return std::to_string(v); }

// ------------------------------------------------------------- lut readers

// `count` table curves of `entries` values each, `width` bytes per value.
Result<std::vector<Curve>> read_table_curves(Bytes tag, size_t& pos, size_t count, size_t entries, size_t width) {
  // The whole span is checked before any read, and pos is advanced by reference so the caller
  // continues at the next element. 16-bit values are scaled by 65535 and any other width is read
  // as one byte scaled by 255.
  size_t values = 0, bytes = 0;
  if (!mul_ok(count, entries, values) || !mul_ok(values, width, bytes) || !fits(tag.size(), pos, bytes)) {
    return CmsError::truncated();
  }
  std::vector<Curve> curves;
  curves.reserve(count);
  for (size_t c = 0; c < count; ++c) {
    std::vector<float> s(entries);
    for (size_t i = 0; i < entries; ++i) {
      s[i] = width == 2 ? static_cast<float>(be16(tag, pos)) / 65535.0f : static_cast<float>(tag[pos]) / 255.0f;
      pos += width;
    }
    curves.emplace_back(Curve::Table{std::move(s)});
  }
  return curves;
}

// Unlike read_table_curves, this does not advance pos; the caller adds count times width itself.
Result<std::vector<float>> read_values(Bytes tag, size_t pos, size_t count, size_t width) {
  size_t bytes = 0;
  if (!mul_ok(count, width, bytes) || !fits(tag.size(), pos, bytes)) return CmsError::truncated();
  std::vector<float> v(count);
  for (size_t i = 0; i < count; ++i) {
    v[i] = width == 2 ? static_cast<float>(be16(tag, pos + 2 * i)) / 65535.0f
                      : static_cast<float>(tag[pos + i]) / 255.0f;
  }
  return v;
}

// Layout: input, output and grid counts at bytes 8, 9 and 10, then nine s15 matrix entries at
// 12..47. A 16-bit table stores its input and output entry counts at 48 and 50 and its data from
// 52, while an 8-bit table has a fixed 256 entries from 48. The input curves, the CLUT and the
// output curves follow in that order.
Result<Lut> parse_lut8_16(Bytes tag, bool lut16, bool pcs_to_device) {
  if (tag.size() < 11) return CmsError::truncated();
  const size_t in = tag[8], out = tag[9], grid = tag[10];
  if (in < 1 || in > 15 || out < 1 || out > 15 || grid < 1) {
    return CmsError::invalid(profile::kMsgBadLutDims);
  }
  if (tag.size() < 48) return CmsError::truncated();
  double e[9];
  for (size_t k = 0; k < 9; ++k) e[k] = s15(tag, 12 + 4 * k);
  size_t n = 256, m = 256, pos = 48, width = 1;
  if (lut16) {
    if (tag.size() < 52) return CmsError::truncated();
    n = be16(tag, 48);
    m = be16(tag, 50);
    if (n < 2 || n > 4096 || m < 2 || m > 4096) return CmsError::invalid(profile::kMsgBadLut16Size);
    pos = 52;
    width = 2;
  }
  Result<std::vector<Curve>> in_curves = read_table_curves(tag, pos, in, n, width);
  if (!in_curves) return in_curves.failure();
  size_t nodes = 1, values = 0;
  // The node count is grid to the power of inputs; for example, 4 inputs with 33 points give
  // 1185921 nodes, and 4 outputs make 4743684 values to compare with kMaxValues.
  for (size_t k = 0; k < in; ++k) {
    if (!mul_ok(nodes, grid, nodes)) return CmsError::invalid(profile::kMsgClutTooLarge);
  }
  if (!mul_ok(nodes, out, values) || values > Clut::kMaxValues) {
    return CmsError::invalid(profile::kMsgClutTooLarge);
  }
  Result<std::vector<float>> data = read_values(tag, pos, values, width);
  if (!data) return data.failure();
  pos += values * width;
  Result<std::vector<Curve>> out_curves = read_table_curves(tag, pos, out, m, width);
  if (!out_curves) return out_curves.failure();

  Lut lut;
  lut.inputs = in;
  lut.outputs = out;
  lut.kind = lut16 ? LutKind::Lut16 : LutKind::Lut8;
  // The matrix is kept only for a PCS-to-device table with 3 inputs. Indices 0, 4 and 8 (k % 4 ==
  // 0) are the diagonal, so an identity matrix adds no stage.
  if (pcs_to_device && in == 3) {
    bool identity = true;
    for (size_t k = 0; k < 9; ++k) {
      const double want = (k % 4 == 0) ? 1.0 : 0.0;
      if (!(std::fabs(e[k] - want) < 1e-6)) identity = false;
    }
    // The matrix goes before the input curves, so it acts on the PCS values first.
    if (!identity) lut.stages.push_back(Stage::matrix3({{{e[0], e[1], e[2]}, {e[3], e[4], e[5]}, {e[6], e[7], e[8]}}}));
  }
  lut.stages.push_back(Stage::Curves{std::move(in_curves.value())});
  lut.stages.push_back(Stage::Clut{Clut(std::vector<size_t>(in, grid), out, std::move(data.value()))});
  lut.stages.push_back(Stage::Curves{std::move(out_curves.value())});
  return lut;
}

// Twelve s15 values, 48 bytes in all: nine row-major matrix entries, then three offsets.
Result<Stage> read_matrix_elem(Bytes tag, size_t off) {
  if (!fits(tag.size(), off, 48)) return CmsError::truncated();
  Stage::Matrix m;
  m.rows = 3;
  m.cols = 3;
  for (size_t k = 0; k < 9; ++k) m.m.push_back(s15(tag, off + 4 * k));
  for (size_t k = 0; k < 3; ++k) m.offset.push_back(s15(tag, off + 36 + 4 * k));
  return Stage(std::move(m));
}

// The element holds 16 grid bytes, of which only the first `in` are used, then a precision byte at
// 16 and data from 20. A precision of 1 or 2 doubles as the byte width of each value.
Result<Stage> read_clut_elem(Bytes tag, size_t off, size_t in, size_t out) {
  // Every read is bounds-checked first: the grid bytes, the precision byte and
  // the data, each with overflow-checked offsets.
  if (!fits(tag.size(), off, in)) return CmsError::truncated();
  std::vector<size_t> grid(in);
  for (size_t k = 0; k < in; ++k) {
    grid[k] = tag[off + k];
    if (grid[k] == 0) return CmsError::invalid(profile::kMsgZeroGrid);
  }
  if (!fits(tag.size(), off, 17)) return CmsError::truncated();
  const uint8_t precision = tag[off + 16];
  size_t nodes = 1, values = 0;
  for (size_t g : grid) {
    if (!mul_ok(nodes, g, nodes)) return CmsError::invalid(profile::kMsgClutTooLarge);
  }
  if (!mul_ok(nodes, out, values) || values > Clut::kMaxValues) {
    return CmsError::invalid(profile::kMsgClutTooLarge);
  }
  if (precision != 1 && precision != 2) {
    return CmsError::invalid(profile::format(profile::kMsgClutPrecision, {num(precision)}));
  }
  size_t data_at = 0;
  if (__builtin_add_overflow(off, size_t{20}, &data_at)) return CmsError::truncated();
  Result<std::vector<float>> data = read_values(tag, data_at, values, precision);
  if (!data) return data.failure();
  return Stage(Stage::Clut{Clut(std::move(grid), out, std::move(data.value()))});
}

// The five element offsets at 12..31 are relative to the tag start, and 0 means absent. A-to-B
// runs A curves, CLUT, M curves, matrix, B curves; B-to-A runs the same elements in reverse. The
// curve counts follow the channels at each point in that order.
Result<Lut> parse_lut_ab(Bytes tag, bool a_to_b) {
  if (tag.size() < 10) return CmsError::truncated();
  const size_t in = tag[8], out = tag[9];
  if (in < 1 || in > 15 || out < 1 || out > 15) return CmsError::invalid(profile::kMsgBadLutAbDims);
  if (tag.size() < 32) return CmsError::truncated();
  const size_t off_b = be32(tag, 12), off_mat = be32(tag, 16), off_m = be32(tag, 20);
  const size_t off_clut = be32(tag, 24), off_a = be32(tag, 28);

  Lut lut;
  lut.inputs = in;
  lut.outputs = out;
  lut.kind = LutKind::LutAb;
  auto& st = lut.stages;
  if (a_to_b) {
    if (off_clut != 0) {
      if (off_a == 0) return CmsError::invalid(profile::kMsgAtoBClutNoA);
      Result<std::vector<Curve>> a = profile::parse_curves_at(tag, off_a, in);
      if (!a) return a.failure();
      Result<Stage> clut = read_clut_elem(tag, off_clut, in, out);
      if (!clut) return clut.failure();
      st.push_back(Stage::Curves{std::move(a.value())});
      st.push_back(std::move(clut.value()));
    } else if (in != out) {
      return CmsError::invalid(profile::kMsgAtoBNoClutChannels);
    }
    if (off_mat != 0) {
      Result<std::vector<Curve>> mc = profile::parse_curves_at(tag, off_m, out);
      if (!mc) return mc.failure();
      Result<Stage> mat = read_matrix_elem(tag, off_mat);
      if (!mat) return mat.failure();
      st.push_back(Stage::Curves{std::move(mc.value())});
      st.push_back(std::move(mat.value()));
    }
    if (off_b == 0) return CmsError::invalid(profile::kMsgAtoBNoB);
    Result<std::vector<Curve>> b = profile::parse_curves_at(tag, off_b, out);
    if (!b) return b.failure();
    st.push_back(Stage::Curves{std::move(b.value())});
    return lut;
  }
  // For B-to-A the B curves come first and act on the input channels.
  if (off_b == 0) return CmsError::invalid(profile::kMsgBtoANoB);
  Result<std::vector<Curve>> b = profile::parse_curves_at(tag, off_b, in);
  if (!b) return b.failure();
  st.push_back(Stage::Curves{std::move(b.value())});
  if (off_mat != 0) {
    Result<Stage> mat = read_matrix_elem(tag, off_mat);
    if (!mat) return mat.failure();
    Result<std::vector<Curve>> mc = profile::parse_curves_at(tag, off_m, in);
    if (!mc) return mc.failure();
    st.push_back(std::move(mat.value()));
    st.push_back(Stage::Curves{std::move(mc.value())});
  }
  if (off_clut == 0) {
    if (in != out) return CmsError::invalid(profile::kMsgBtoANoClutChannels);
  } else {
    if (off_a == 0) return CmsError::invalid(profile::kMsgBtoAClutNoA);
    Result<Stage> clut = read_clut_elem(tag, off_clut, in, out);
    if (!clut) return clut.failure();
    Result<std::vector<Curve>> a = profile::parse_curves_at(tag, off_a, out);
    if (!a) return a.failure();
    st.push_back(std::move(clut.value()));
    st.push_back(Stage::Curves{std::move(a.value())});
  }
  return lut;
}

// ------------------------------------------------------------- text readers

std::string finish_text(std::u32string s) { return text::to_utf8(text::trim(s)); }

// Stops at the first NUL, so "abc" followed by a NUL and more bytes yields "abc".
std::string bytes_text(Bytes b) {
  size_t n = 0;
  while (n < b.size() && b[n] != 0) ++n;
  return finish_text(text::decode_utf8(b.first(n)));
}

// The record count is at 8 and the record size at 12, with records from 16; each record holds a
// language code, then its byte length at +4 and offset at +8. The first record whose language
// starts with "en" wins, searching no more than 256 records, and otherwise the first record is
// used.
std::string mluc_text(Bytes tag) {
  if (tag.size() < 16) return {};
  const size_t count = be32(tag, 8), rec_size = be32(tag, 12);
  if (count == 0) return {};
  if (tag.size() < 28) return {};
  const auto is_en = [&](size_t rec) { return tag[rec] == 'e' && tag[rec + 1] == 'n'; };
  size_t chosen = 16;
  // A single record, or an English first record, needs no search.
  if (count != 1 && !is_en(16)) {
    const size_t limit = count < 256 ? count : 256;
    for (size_t k = 1; k < limit; ++k) {
      size_t rec = 0;
      if (!mul_ok(k, rec_size, rec) || __builtin_add_overflow(rec, size_t{16}, &rec) || !fits(tag.size(), rec, 12)) {
        break;  // a record past the tag: fall back to the first one
      }
      if (is_en(rec)) {
        chosen = rec;
        break;
      }
    }
  }
  const size_t len = be32(tag, chosen + 4), off = be32(tag, chosen + 8);
  if (!fits(tag.size(), off, len)) return {};
  // An odd length is rounded down to whole UTF-16 units: 7 bytes give 3 code units.
  std::u32string s = text::decode_utf16be(tag.subspan(off, len / 2 * 2));
  while (!s.empty() && s.back() == 0) s.pop_back();
  return finish_text(std::move(s));
}

// ------------------------------------------------------------- profile reader

struct TagEntry {
  uint32_t sig;
  uint32_t offset;
  uint32_t size;
};

// Holds a span of the caller's bytes, not a copy, so those bytes must outlive the table.
class TagTable {
 public:
  TagTable(Bytes profile, std::vector<TagEntry> entries) : p_(profile), entries_(std::move(entries)) {}

  // The first entry with that signature: absent, its bytes, or Truncated.
  Result<std::optional<Bytes>> find(uint32_t sig) const {
    // With duplicate signatures the first entry wins. Bounds are checked only for the entry found,
    // so a broken entry that is never looked up never causes an error.
    for (const TagEntry& e : entries_) {
      if (e.sig != sig) continue;
      if (!fits(p_.size(), e.offset, e.size)) return CmsError::truncated();
      return std::optional<Bytes>(p_.subspan(e.offset, e.size));
    }
    return std::optional<Bytes>();
  }

 private:
  Bytes p_;
  std::vector<TagEntry> entries_;
};

// The tag must carry the XYZ type at 0 and the three s15 values at 8, 12 and 16, hence at least 20
// bytes. The error names the tag, not its type.
Result<std::optional<Xyz3>> read_xyz_tag(const TagTable& t, const char (&name)[5]) {
  Result<std::optional<Bytes>> tag = t.find(profile_sig4(name));
  if (!tag) return tag.failure();
  if (!tag.value()) return std::optional<Xyz3>();
  const Bytes b = *tag.value();
  if (b.size() < 20 || be32(b, 0) != profile_sig4("XYZ ")) {
    const uint8_t raw[4] = {uint8_t(name[0]), uint8_t(name[1]), uint8_t(name[2]), uint8_t(name[3])};
    return CmsError::invalid(profile::format(profile::kMsgNotXyzType, {sig_text(raw)}));
  }
  return std::optional<Xyz3>(Xyz3{s15(b, 8), s15(b, 12), s15(b, 16)});
}

// Bytes after the curve are ignored, because the consumed size from parse_curve is discarded.
Result<std::optional<Curve>> read_curve_tag(const TagTable& t, const char (&name)[5]) {
  Result<std::optional<Bytes>> tag = t.find(profile_sig4(name));
  if (!tag) return tag.failure();
  if (!tag.value()) return std::optional<Curve>();
  Result<std::pair<Curve, size_t>> c = profile::parse_curve(*tag.value());
  if (!c) return c.failure();
  return std::optional<Curve>(std::move(c.value().first));
}

// The red, green and blue tags `names`, read by `read` in that order (the
// first error wins); all three, or nothing when one is missing.
template <class T, class Read>
Result<std::optional<std::array<T, 3>>> read_rgb_tags(const TagTable& t, const char (&names)[3][5], Read read) {
  // All three tags are read even when an earlier one is missing, so an error in a later tag is
  // still reported.
  std::optional<T> got[3];
  for (size_t k = 0; k < 3; ++k) {
    Result<std::optional<T>> r = read(t, names[k]);
    if (!r) return r.failure();
    got[k] = std::move(r.value());
  }
  if (!got[0] || !got[1] || !got[2]) return std::optional<std::array<T, 3>>();
  return std::optional<std::array<T, 3>>(std::array<T, 3>{std::move(*got[0]), std::move(*got[1]), std::move(*got[2])});
}

// pcs_to_device matters only for 8- and 16-bit tables, where it decides whether the matrix is
// kept.
Result<std::optional<Lut>> read_lut_tag(const TagTable& t, uint32_t sig, bool pcs_to_device) {
  Result<std::optional<Bytes>> tag = t.find(sig);
  if (!tag) return tag.failure();
  if (!tag.value()) return std::optional<Lut>();
  Result<Lut> lut = profile::parse_lut(*tag.value(), pcs_to_device);
  if (!lut) return lut.failure();
  return std::optional<Lut>(std::move(lut.value()));
}

// A missing tag gives an empty string, as does a tag parse_text cannot decode, because parse_text
// never fails.
Result<std::string> read_text_tag(const TagTable& t, const char (&name)[5]) {
  Result<std::optional<Bytes>> tag = t.find(profile_sig4(name));
  if (!tag) return tag.failure();
  if (!tag.value()) return std::string();
  return profile::parse_text(*tag.value());
}

}  // namespace

// ---------------------------------------------------------------- enumerations

ColorSpace ColorSpace::from_sig(uint32_t sig) {
  using K = Kind;
  switch (sig) {
    case profile_sig4("XYZ "): return {K::Xyz, 0};
    case profile_sig4("Lab "): return {K::Lab, 0};
    case profile_sig4("Luv "): return {K::Luv, 0};
    case profile_sig4("YCbr"): return {K::YCbCr, 0};
    case profile_sig4("Yxy "): return {K::Yxy, 0};
    case profile_sig4("RGB "): return {K::Rgb, 0};
    case profile_sig4("GRAY"): return {K::Gray, 0};
    case profile_sig4("HSV "): return {K::Hsv, 0};
    case profile_sig4("HLS "): return {K::Hls, 0};
    case profile_sig4("CMYK"): return {K::Cmyk, 0};
    case profile_sig4("CMY "): return {K::Cmy, 0};
    default: break;
  }
  // Matches any signature ending in "CLR": a first character of '2'..'9' gives 2..9 channels and
  // 'A'..'F' gives 10..15, so "5CLR" is Color 5. Any other first character falls through to
  // Unknown with the raw signature.
  if ((sig & 0x00FFFFFFu) == (profile_sig4("xCLR") & 0x00FFFFFFu)) {
    const uint8_t first = static_cast<uint8_t>(sig >> 24);
    if (first >= '2' && first <= '9') return {K::Color, uint32_t(first - '0')};
    if (first >= 'A' && first <= 'F') return {K::Color, uint32_t(first - 'A' + 10)};
  }
  return {K::Unknown, sig};
}

// Inverse of from_sig. kSigs is indexed by the Kind value, so its order must match the
// enumeration's, and Color 12 is rebuilt as "CCLR".
uint32_t ColorSpace::sig() const {
  static constexpr uint32_t kSigs[] = {profile_sig4("XYZ "), profile_sig4("Lab "), profile_sig4("Luv "), profile_sig4("YCbr"),
                                       profile_sig4("Yxy "), profile_sig4("RGB "), profile_sig4("GRAY"), profile_sig4("HSV "),
                                       profile_sig4("HLS "), profile_sig4("CMYK"), profile_sig4("CMY ")};
  if (kind == Kind::Unknown) return payload;
  if (kind == Kind::Color) {
    const uint32_t n = payload;
    const uint32_t ch = n < 10 ? '0' + n : 'A' + (n - 10);
    return (ch << 24) | (profile_sig4("xCLR") & 0x00FFFFFFu);
  }
  return kSigs[static_cast<size_t>(kind)];
}

// Color's payload is its channel count. Unknown gives 0, which the channel check in Profile::parse
// treats as nothing to compare.
size_t channels(const ColorSpace& cs) {
  switch (cs.kind) {
    case ColorSpace::Kind::Gray: return 1;
    case ColorSpace::Kind::Cmyk: return 4;
    case ColorSpace::Kind::Color: return cs.payload;
    case ColorSpace::Kind::Unknown: return 0;
    default: return 3;
  }
}

std::string to_string(const ColorSpace& cs) {
  static constexpr const char* kNames[] = {"Xyz", "Lab", "Luv", "YCbCr", "Yxy", "Rgb",
                                           "Gray", "Hsv", "Hls", "Cmyk", "Cmy"};
  if (cs.kind == ColorSpace::Kind::Color) return "Color(" + num(cs.payload) + ")";
  if (cs.kind == ColorSpace::Kind::Unknown) return "Unknown(" + num(cs.payload) + ")";
  return kNames[static_cast<size_t>(cs.kind)];
}

namespace {
// Indexed by ProfileClass::Kind, so the order must match that enumeration.
constexpr uint32_t kClassSigs[] = {profile_sig4("scnr"), profile_sig4("mntr"), profile_sig4("prtr"), profile_sig4("link"),
                                   profile_sig4("spac"), profile_sig4("abst"), profile_sig4("nmcl")};
}

// The raw signature is kept for known classes too.
ProfileClass ProfileClass::from_sig(uint32_t sig) {
  for (size_t k = 0; k < 7; ++k) {
    if (kClassSigs[k] == sig) return {static_cast<Kind>(k), sig};
  }
  return {Kind::Unknown, sig};
}

// Unknown carries signature 0 here, unlike from_sig, which keeps the raw value.
ProfileClass ProfileClass::of(Kind k) {
  if (k == Kind::Unknown) return {k, 0};
  return {k, kClassSigs[static_cast<size_t>(k)]};
}

std::string to_string(const ProfileClass& c) {
  static constexpr const char* kNames[] = {"Input", "Display", "Output", "DeviceLink",
                                           "ColorSpace", "Abstract", "NamedColor"};
  if (c.kind == ProfileClass::Kind::Unknown) return "Unknown(" + num(c.sig) + ")";
  return kNames[static_cast<size_t>(c.kind)];
}

// ---------------------------------------------------------------- element readers

namespace profile {

// Each "{}" takes the next argument. Once the arguments run out, further "{}" stay literal and
// surplus arguments are ignored: "a {} b {}" with one argument "1" gives "a 1 b {}".
std::string format(const char* pattern, std::initializer_list<std::string> args) {
  std::string out;
  auto it = args.begin();
  for (const char* p = pattern; *p; ++p) {
    if (p[0] == '{' && p[1] == '}' && it != args.end()) {
      out += *it++;
      ++p;
    } else {
      out.push_back(*p);
    }
  }
  return out;
}

// Returns the curve and the bytes it used. A curv with count 0 is the identity; a count of 1 is a
// u8.8 gamma (0x0233 gives 563/256, about 2.199); otherwise it is a 16-bit table. A para holds a
// function type at 8 and its parameters from 12.
Result<std::pair<Curve, size_t>> parse_curve(std::span<const uint8_t> e) {
  using R = std::pair<Curve, size_t>;
  if (e.size() < 4) return CmsError::truncated();
  const uint32_t type = be32(e, 0);
  if (type == profile_sig4("curv")) {
    if (e.size() < 12) return CmsError::truncated();
    const uint32_t n = be32(e, 8);
    if (n == 0) return R{Curve::Identity{}, 12};
    if (n == 1) {
      if (e.size() < 14) return CmsError::truncated();
      return R{Curve::Gamma{static_cast<double>(be16(e, 12)) / 256.0}, 14};
    }
    if (n > kMaxCurveEntries) return CmsError::invalid(kMsgCurveTooLong);
    const size_t used = 12 + 2 * size_t{n};
    if (e.size() < used) return CmsError::truncated();
    std::vector<float> s(n);
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<float>(be16(e, 12 + 2 * i)) / 65535.0f;
    return R{Curve::Table{std::move(s)}, used};
  }
  if (type == profile_sig4("para")) {
    if (e.size() < 10) return CmsError::truncated();
    const uint16_t kind = be16(e, 8);
    if (kind > 4) return CmsError::unsupported(format(kMsgParaType, {num(kind)}));
    static constexpr size_t kCount[] = {1, 3, 4, 5, 7};
    const size_t count = kCount[kind];
    // For example, type 3 needs 5 parameters, so 12 + 20 = 32 bytes.
    const size_t used = 12 + 4 * count;
    if (e.size() < used) return CmsError::truncated();
    ParaParams p{};
    for (size_t k = 0; k < count; ++k) p[k] = s15(e, 12 + 4 * k);
    // Type 0 is a plain power, so it becomes a Gamma curve.
    if (kind == 0) return R{Curve::Gamma{p[0]}, used};
    return R{Curve::Parametric{kind, p}, used};
  }
  return CmsError::unsupported(format(kMsgCurveType, {text::quoted_sig(e.first(4))}));
}

// The curves sit back to back, each padded to a 4-byte boundary: a curv with one entry uses 14
// bytes, so the next starts 16 bytes later. An offset equal to the size passes the first check,
// and parse_curve then reports it as truncated.
Result<std::vector<Curve>> parse_curves_at(std::span<const uint8_t> tag, size_t offset, size_t count) {
  std::vector<Curve> curves;
  curves.reserve(count);
  size_t off = offset;
  for (size_t k = 0; k < count; ++k) {
    if (off > tag.size()) return CmsError::truncated();
    Result<std::pair<Curve, size_t>> c = parse_curve(tag.subspan(off));
    if (!c) return c.failure();
    // Elements are at most a few MB, so this cannot wrap.
    off += round_up4(c.value().second);
    curves.push_back(std::move(c.value().first));
  }
  return curves;
}

Result<Lut> parse_lut(std::span<const uint8_t> tag, bool pcs_to_device) {
  if (tag.size() < 4) return CmsError::truncated();
  const uint32_t type = be32(tag, 0);
  if (type == profile_sig4("mft1")) return parse_lut8_16(tag, false, pcs_to_device);
  if (type == profile_sig4("mft2")) return parse_lut8_16(tag, true, pcs_to_device);
  if (type == profile_sig4("mAB ")) return parse_lut_ab(tag, true);
  if (type == profile_sig4("mBA ")) return parse_lut_ab(tag, false);
  return CmsError::unsupported(format(kMsgLutType, {text::quoted_sig(tag.first(4))}));
}

// desc stores an ASCII count at 8 and the characters from 12; text stores them after an 8-byte
// header. Malformed or unknown types give an empty string instead of an error.
std::string parse_text(std::span<const uint8_t> tag) {
  if (tag.size() < 4) return {};
  const uint32_t type = be32(tag, 0);
  if (type == profile_sig4("desc")) {
    const size_t count = tag.size() < 12 ? 0 : be32(tag, 8);
    if (!fits(tag.size(), 12, count)) return {};
    return bytes_text(tag.subspan(12, count));
  }
  if (type == profile_sig4("text")) {
    if (tag.size() < 8) return {};
    return bytes_text(tag.subspan(8));
  }
  if (type == profile_sig4("mluc")) return mluc_text(tag);
  return {};
}

}  // namespace profile

// ---------------------------------------------------------------- Profile

Result<Profile> Profile::parse(std::span<const uint8_t> bytes) {
  // 128 header bytes plus the 4-byte tag count; the "acsp" signature at 36 marks an ICC file.
  if (bytes.size() < 132) return CmsError::truncated();
  if (be32(bytes, 36) != profile_sig4("acsp")) return CmsError::not_icc();
  const size_t size_field = be32(bytes, 0);
  // The size field is used only when it lies between 132 and the buffer size: with a 1000-byte
  // buffer, 800 gives 800, while 5000 or 10 give 1000.
  const size_t len = size_field >= 132 ? (size_field < bytes.size() ? size_field : bytes.size()) : bytes.size();
  const Bytes prof = bytes.first(len);

  Profile p;
  p.profile_class = ProfileClass::from_sig(be32(prof, 12));
  p.color_space = ColorSpace::from_sig(be32(prof, 16));
  p.version = {prof[8], prof[9]};
  // Any PCS signature other than Lab is treated as XYZ.
  p.pcs = be32(prof, 20) == profile_sig4("Lab ") ? Pcs::Lab : Pcs::Xyz;
  // Only the low 16 bits are read, and an intent above 3 becomes 0.
  const uint32_t intent = be32(prof, 64) & 0xFFFFu;
  p.rendering_intent = intent <= 3 ? static_cast<uint8_t>(intent) : 0;

  const uint32_t count = be32(prof, 128);
  // The tag count is limited before anything is allocated.
  if (count > profile::kMaxTags) return CmsError::invalid(profile::format(profile::kMsgTooManyTags, {num(count)}));
  if (!fits(len, 132, size_t{12} * count)) return CmsError::truncated();
  std::vector<TagEntry> entries(count);
  for (size_t k = 0; k < count; ++k) {
    // Each 12-byte entry holds the signature, offset and size.
    const size_t at = 132 + 12 * k;
    entries[k] = {be32(prof, at), be32(prof, at + 4), be32(prof, at + 8)};
  }
  const TagTable tags(prof, std::move(entries));

  // The order of the reads decides which error a damaged profile reports.
  {
    Result<std::optional<Xyz3>> w = read_xyz_tag(tags, "wtpt");
    if (!w) return w.failure();
    // A missing white point leaves the default set up in Profile.
    if (w.value()) p.white_point = *w.value();
    Result<std::optional<Xyz3>> k = read_xyz_tag(tags, "bkpt");
    if (!k) return k.failure();
    p.black_point = k.value();
  }
  {
    Result<std::optional<Bytes>> chad = tags.find(profile_sig4("chad"));
    if (!chad) return chad.failure();
    // Only an sf32 tag of at least 44 bytes (8 of header and nine s15 values) is used. Any other
    // chad is ignored without an error.
    if (chad.value() && chad.value()->size() >= 44 && be32(*chad.value(), 0) == profile_sig4("sf32")) {
      const Bytes c = *chad.value();
      Mat3 m{};
      for (size_t k = 0; k < 9; ++k) m[k / 3][k % 3] = s15(c, 8 + 4 * k);
      p.chad = m;
    }
  }
  {
    static constexpr char kNames[3][5] = {"rXYZ", "gXYZ", "bXYZ"};
    Result<std::optional<std::array<Xyz3, 3>>> cols = read_rgb_tags<Xyz3>(tags, kNames, read_xyz_tag);
    if (!cols) return cols.failure();
    if (const std::optional<std::array<Xyz3, 3>>& c3 = cols.value()) {
      Mat3 m{};
      for (size_t r = 0; r < 3; ++r) {
        // Each colorant tag becomes a column, so rXYZ fills column 0.
        for (size_t c = 0; c < 3; ++c) m[r][c] = (*c3)[c][r];
      }
      p.colorants = m;
    }
  }
  {
    static constexpr char kNames[3][5] = {"rTRC", "gTRC", "bTRC"};
    Result<std::optional<std::array<Curve, 3>>> trc = read_rgb_tags<Curve>(tags, kNames, read_curve_tag);
    if (!trc) return trc.failure();
    // Either all three curves are present or rgb_trc stays empty.
    p.rgb_trc = std::move(trc.value());
    Result<std::optional<Curve>> gray = read_curve_tag(tags, "kTRC");
    if (!gray) return gray.failure();
    p.gray_trc = std::move(gray.value());
  }
  {
    static constexpr char kA2B[3][5] = {"A2B0", "A2B1", "A2B2"};
    static constexpr char kB2A[3][5] = {"B2A0", "B2A1", "B2A2"};
    // A2B tables run device to PCS and B2A tables PCS to device, which decides whether an 8- or
    // 16-bit matrix is kept.
    for (size_t k = 0; k < 3; ++k) {
      Result<std::optional<Lut>> l = read_lut_tag(tags, profile_sig4(kA2B[k]), false);
      if (!l) return l.failure();
      p.a2b[k] = std::move(l.value());
    }
    for (size_t k = 0; k < 3; ++k) {
      Result<std::optional<Lut>> l = read_lut_tag(tags, profile_sig4(kB2A[k]), true);
      if (!l) return l.failure();
      p.b2a[k] = std::move(l.value());
    }
  }
  {
    Result<std::string> d = read_text_tag(tags, "desc");
    if (!d) return d.failure();
    p.description = std::move(d.value());
    Result<std::string> c = read_text_tag(tags, "cprt");
    if (!c) return c.failure();
    p.copyright = std::move(c.value());
  }
  {
    const size_t d = channels(p.color_space);
    // For a device link the PCS field holds the output colour space: an RGB-to-CMYK link gives d =
    // 3 and pcs_ch = 4.
    const size_t pcs_ch = p.profile_class.kind == ProfileClass::Kind::DeviceLink
                              ? channels(ColorSpace::from_sig(be32(prof, 20)))
                              : 3;
    const auto bad = [](size_t have, size_t want) { return want != 0 && have != want; };
    for (const auto& l : p.a2b) {
      if (l && (bad(l->inputs, d) || bad(l->outputs, pcs_ch))) {
        return CmsError::invalid(profile::format(profile::kMsgAtoBChannels,
                                                 {num(l->inputs), num(l->outputs), to_string(p.color_space)}));
      }
    }
    for (const auto& l : p.b2a) {
      if (l && (bad(l->inputs, pcs_ch) || bad(l->outputs, d))) {
        return CmsError::invalid(profile::format(profile::kMsgBtoAChannels,
                                                 {num(l->inputs), num(l->outputs), to_string(p.color_space)}));
      }
    }
  }
  // The stored bytes are the whole input, not the size-trimmed slice used for parsing.
  p.encoded = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
  return p;
}

// Callable only on an rvalue: replaces the stored bytes with the writer's encoding of the current
// fields and moves the profile out.
Profile Profile::with_encoded_bytes() && {
  encoded.reset();
  encoded = std::make_shared<const std::vector<uint8_t>>(write::encode(*this));
  return std::move(*this);
}

}  // namespace ornifex_cms
