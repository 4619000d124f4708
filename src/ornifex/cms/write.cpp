/*
 * Serialises a Profile into ICC version 4 bytes by building each tag's element on its own and then
 * laying out the header, tag table and data area. encode gathers tag contents in a fixed order:
 * text, white and black points, adaptation matrix, colorants, tone curves, then up to three A2B
 * and three B2A tables. Each comes from mluc, xyz_type, curve_elem or one of the two LUT encoders,
 * and a LUT that fits neither element is dropped. Every multi-byte number is written big-endian
 * through the put helpers. set32 patches offsets only after the data they point to has been
 * appended.
 */
#include "ornifex/cms/write.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/saturate.h"
#include "ornifex/cms/text.h"

namespace ornifex_cms::write {
namespace {

using Buf = std::vector<uint8_t>;

// Packs four characters with the first one in the top byte, so put32(sig4("mluc")) writes 'm',
// 'l', 'u', 'c' in file order.
constexpr uint32_t sig4(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}

void put8(Buf& b, uint8_t v) { b.push_back(v); }
// Big-endian, as ICC numbers are stored; put16 and put32 append, while set32 overwrites four bytes
// that were reserved earlier.
void put16(Buf& b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void put32(Buf& b, uint32_t v) {
  b.push_back(uint8_t(v >> 24));
  b.push_back(uint8_t(v >> 16));
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
// The int32 bits survive the cast, so -1.0 (-65536) is written as 0xFFFF0000.
void put_s15(Buf& b, double x) { put32(b, static_cast<uint32_t>(s15_fixed16(x))); }
void set32(Buf& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v >> 24);
  b[at + 1] = uint8_t(v >> 16);
  b[at + 2] = uint8_t(v >> 8);
  b[at + 3] = uint8_t(v);
}
// Element and tag data are kept on 4-byte boundaries by appending zero bytes.
void pad4(Buf& b) {
  while (b.size() % 4 != 0) b.push_back(0);
}

// The n table values of a curve in a lut8/lut16 element.
std::vector<float> table_of(const Curve& c, size_t n) {
  // A Table with exactly n samples is copied unchanged; any other curve, or a table of another
  // length, is sampled by eval64 at i/(n-1), so n = 256 gives inputs 0, 1/255, ..., 1. Callers
  // pass n of at least 2, which keeps n - 1 nonzero.
  if (const auto* t = c.get_if<Curve::Table>(); t && t->samples.size() == n) return t->samples;
  std::vector<float> s(n);
  for (size_t i = 0; i < n; ++i) {
    s[i] = static_cast<float>(c.eval64(static_cast<double>(i) / static_cast<double>(n - 1)));
  }
  return s;
}

// The table length a curve needs: its own sample count for a table, 2 for identity (the two end
// points), and 1024 for any other kind.
size_t natural_size(const Curve& c) {
  if (const auto* t = c.get_if<Curve::Table>()) return t->samples.size();
  if (c.get_if<Curve::Identity>()) return 2;
  return 1024;
}

// Longest natural size over the channels, kept within 2..4096; an identity and a gamma curve give
// max(2, 1024) = 1024, and an empty list gives 2.
size_t entries_for(const std::vector<Curve>& curves) {
  size_t n = 0;
  for (const Curve& c : curves) n = std::max(n, natural_size(c));
  return std::clamp<size_t>(n, 2, 4096);
}

// The writers index nine entries of m and, in encode_ab, three offsets, so shorter vectors are
// refused here before any indexing.
bool is_3x3(const Stage::Matrix& m) {
  return m.rows == 3 && m.cols == 3 && m.m.size() >= 9 && m.offset.size() >= 3;
}

// Grid counts are stored as single bytes, so each one must be 1..255.
bool grid_fits_bytes(const Clut& t) {
  for (size_t g : t.grid()) {
    if (g < 1 || g > 255) return false;
  }
  return true;
}

// Each curve element is padded before the next one starts; a curv with 3 samples is 12 + 6 = 18
// bytes and gets 2 zero bytes.
void put_curves(Buf& b, const std::vector<Curve>& curves) {
  for (const Curve& c : curves) {
    const Buf e = curve_elem(c);
    b.insert(b.end(), e.begin(), e.end());
    pad4(b);
  }
}

// One tag waiting for layout; encode keeps these in tag-table order.
struct TagOut {
  uint32_t sig;
  Buf bytes;
};

}  // namespace

int32_t s15_fixed16(double x) { return quiba::sat_round<int32_t>(x * 65536.0); }

namespace {

// v clamped to 0..1 and rounded onto the unsigned integer range of T.
template <typename T>
T unit_value(float v) {
  // kMax is 255 or 65535; v = 0.5 gives 0.5 * 255 + 0.5 = 128 for bytes and 32768 for 16 bits, and
  // the last test caps the result at kMax.
  constexpr uint32_t kMax = std::numeric_limits<T>::max();
  float c = v;
  if (c < 0.0f) c = 0.0f;
  if (c > 1.0f) c = 1.0f;
  const uint32_t u = quiba::sat_cast<uint32_t>(c * static_cast<float>(kMax) + 0.5f);
  return static_cast<T>(u > kMax ? kMax : u);
}

}  // namespace

uint16_t u16_value(float v) { return unit_value<uint16_t>(v); }

uint8_t u8_value(float v) { return unit_value<uint8_t>(v); }

// The 16-byte header (signature, reserved, one record, record size 12) is followed by the 12-byte
// en-US record, so the text starts at 16 + 12 = 28, the offset written in the record; the length
// field counts bytes, two per UTF-16 unit.
std::vector<uint8_t> mluc(const std::string& s) {
  const std::vector<uint16_t> units = text::to_utf16(s);
  Buf b;
  put32(b, sig4("mluc"));
  put32(b, 0);
  put32(b, 1);
  put32(b, 12);
  put16(b, ('e' << 8) | 'n');
  put16(b, ('U' << 8) | 'S');
  put32(b, static_cast<uint32_t>(2 * units.size()));
  put32(b, 28);
  for (uint16_t u : units) put16(b, u);
  return b;
}

// Signature, four reserved bytes, then three s15Fixed16 values: 20 bytes in all.
std::vector<uint8_t> xyz_type(const Xyz3& xyz) {
  Buf b;
  put32(b, sig4("XYZ "));
  put32(b, 0);
  for (double v : xyz) put_s15(b, v);
  return b;
}

std::vector<uint8_t> curve_elem(const Curve& c) {
  Buf b;
  // A curv with a count of 0 is the identity element.
  if (c.get_if<Curve::Identity>()) {
    put32(b, sig4("curv"));
    put32(b, 0);
    put32(b, 0);
  } else if (const auto* g = c.get_if<Curve::Gamma>()) {
    put32(b, sig4("para"));
    put32(b, 0);
    put16(b, 0);
    put16(b, 0);
    put_s15(b, g->g);
  } else if (const auto* p = c.get_if<Curve::Parametric>()) {
    // Parameter counts of function types 0..4; a kind above 4 keeps its number but writes 7
    // parameters.
    static constexpr size_t kCount[] = {1, 3, 4, 5, 7};
    const size_t n = p->kind <= 4 ? kCount[p->kind] : 7;
    put32(b, sig4("para"));
    put32(b, 0);
    put16(b, p->kind);
    put16(b, 0);
    for (size_t k = 0; k < n; ++k) put_s15(b, p->params[k]);
  } else {
    // Any other variant is read as a Table, and its samples are written as 16-bit values.
    const std::vector<float>& s = std::get<Curve::Table>(c.v).samples;
    put32(b, sig4("curv"));
    put32(b, 0);
    put32(b, static_cast<uint32_t>(s.size()));
    for (float v : s) put16(b, u16_value(v));
  }
  return b;
}

// Accepts three stages (input curves, CLUT, output curves), or four with a leading 3x3 matrix; any
// other shape returns nullopt. Without a matrix, the identity is written in its place.
std::optional<std::vector<uint8_t>> encode_lut8_16(const Lut& lut) {
  if (lut.kind != LutKind::Lut8 && lut.kind != LutKind::Lut16) return std::nullopt;
  const std::vector<Stage>& s = lut.stages;
  size_t i = 0;
  const Stage::Matrix* mat = nullptr;
  if (s.size() == 4) {
    mat = s[0].get_if<Stage::Matrix>();
    if (!mat || !is_3x3(*mat)) return std::nullopt;
    i = 1;
  } else if (s.size() != 3) {
    return std::nullopt;
  }
  const auto* in_c = s[i].get_if<Stage::Curves>();
  const auto* clut_s = s[i + 1].get_if<Stage::Clut>();
  const auto* out_c = s[i + 2].get_if<Stage::Curves>();
  if (!in_c || !clut_s || !out_c) return std::nullopt;
  const Clut& t = clut_s->table;
  // One grid count for every input, and one curve per channel.
  if (!grid_fits_bytes(t)) return std::nullopt;
  // Both element types hold a single grid size, so a grid such as 17 x 17 x 9 is refused.
  for (size_t g : t.grid()) {
    if (g != t.grid()[0]) return std::nullopt;
  }
  if (in_c->curves.size() != t.inputs() || out_c->curves.size() != t.outputs()) return std::nullopt;

  // The header is 12 bytes (signature, reserved, input and output counts, grid points, one pad
  // byte), and the nine matrix numbers bring it to 48; lut16 then adds two 16-bit table lengths,
  // while lut8 always uses 256 entries.
  const bool lut16 = lut.kind == LutKind::Lut16;
  Buf b;
  put32(b, lut16 ? sig4("mft2") : sig4("mft1"));
  put32(b, 0);
  put8(b, static_cast<uint8_t>(t.inputs()));
  put8(b, static_cast<uint8_t>(t.outputs()));
  put8(b, static_cast<uint8_t>(t.grid()[0]));
  put8(b, 0);
  for (size_t r = 0; r < 3; ++r) {
    for (size_t c = 0; c < 3; ++c) put_s15(b, mat ? mat->m[r * 3 + c] : (r == c ? 1.0 : 0.0));
  }
  const size_t n = lut16 ? entries_for(in_c->curves) : 256;
  const size_t m = lut16 ? entries_for(out_c->curves) : 256;
  if (lut16) {
    put16(b, static_cast<uint16_t>(n));
    put16(b, static_cast<uint16_t>(m));
  }
  // Every table value is written at one width: 16 bits in mft2, 8 bits in mft1.
  const auto put_value = [&](float v) {
    if (lut16) {
      put16(b, u16_value(v));
    } else {
      put8(b, u8_value(v));
    }
  };
  for (const Curve& c : in_c->curves) {
    for (float v : table_of(c, n)) put_value(v);
  }
  for (float v : t.data()) put_value(v);
  for (const Curve& c : out_c->curves) {
    for (float v : table_of(c, m)) put_value(v);
  }
  return b;
}

// For A-to-B the stages read [A curves, CLUT,] then either B curves alone or M curves, matrix, B
// curves; for B-to-A the order is B curves, [matrix, M curves,] [CLUT, A curves]. The optional
// parts are found by probing stage kinds, and every stage must be used.
std::optional<std::vector<uint8_t>> encode_ab(const Lut& lut, bool a_to_b) {
  if (lut.kind != LutKind::LutAb) return std::nullopt;
  const size_t in = lut.inputs, out = lut.outputs;
  // Input and output counts are stored as single bytes and must each be 1..15.
  if (in < 1 || in > 15 || out < 1 || out > 15) return std::nullopt;
  const std::vector<Stage>& s = lut.stages;
  const std::vector<Curve>* a = nullptr;
  const std::vector<Curve>* mc = nullptr;
  const std::vector<Curve>* bc = nullptr;
  const Stage::Matrix* mat = nullptr;
  const Clut* clut = nullptr;
  const auto curves_at = [&](size_t k) -> const std::vector<Curve>* {
    if (k >= s.size()) return nullptr;
    const auto* c = s[k].get_if<Stage::Curves>();
    return c ? &c->curves : nullptr;
  };
  const auto matrix_at = [&](size_t k) -> const Stage::Matrix* {
    return k < s.size() ? s[k].get_if<Stage::Matrix>() : nullptr;
  };
  const auto clut_at = [&](size_t k) -> const Clut* {
    if (k >= s.size()) return nullptr;
    const auto* c = s[k].get_if<Stage::Clut>();
    return c ? &c->table : nullptr;
  };
  if (a_to_b) {
    size_t k = 0;
    if (curves_at(0) && clut_at(1)) {
      a = curves_at(0);
      clut = clut_at(1);
      k = 2;
    }
    if (s.size() == k + 1 && curves_at(k)) {
      bc = curves_at(k);
    } else if (s.size() == k + 3 && curves_at(k) && matrix_at(k + 1) && curves_at(k + 2)) {
      mc = curves_at(k);
      mat = matrix_at(k + 1);
      bc = curves_at(k + 2);
    } else {
      return std::nullopt;
    }
    // Channel counts as a reader will expect them.
    if (clut && (a->size() != in || clut->inputs() != in || clut->outputs() != out)) return std::nullopt;
    // Without a CLUT nothing changes the channel count, so in must equal out.
    if (!clut && in != out) return std::nullopt;
    if (mc && mc->size() != out) return std::nullopt;
    if (bc->size() != out) return std::nullopt;
  } else {
    size_t k = 0;
    bc = curves_at(0);
    if (!bc) return std::nullopt;
    k = 1;
    if (matrix_at(k) && curves_at(k + 1)) {
      mat = matrix_at(k);
      mc = curves_at(k + 1);
      k += 2;
    }
    if (clut_at(k) && curves_at(k + 1)) {
      clut = clut_at(k);
      a = curves_at(k + 1);
      k += 2;
    }
    if (k != s.size()) return std::nullopt;
    if (bc->size() != in) return std::nullopt;
    if (mc && mc->size() != in) return std::nullopt;
    if (clut && (a->size() != out || clut->inputs() != in || clut->outputs() != out)) return std::nullopt;
    if (!clut && in != out) return std::nullopt;
  }
  if (bc->empty()) return std::nullopt;
  if (mat && !is_3x3(*mat)) return std::nullopt;
  if (clut && !grid_fits_bytes(*clut)) return std::nullopt;

  Buf b;
  // The 32-byte header ends with five offsets at bytes 12, 16, 20, 24 and 28, for B curves,
  // matrix, M curves, CLUT and A curves. Each offset is patched to b.size() just before its part
  // is appended, and an absent part keeps 0. The B curves always start at 32.
  put32(b, a_to_b ? sig4("mAB ") : sig4("mBA "));
  put32(b, 0);
  put8(b, static_cast<uint8_t>(in));
  put8(b, static_cast<uint8_t>(out));
  put16(b, 0);
  for (int k = 0; k < 5; ++k) put32(b, 0);  // offsets, filled in below
  set32(b, 12, static_cast<uint32_t>(b.size()));
  put_curves(b, *bc);
  if (mat) {
    set32(b, 16, static_cast<uint32_t>(b.size()));
    // Nine coefficients and then three offsets, each as s15Fixed16: 48 bytes.
    for (size_t k = 0; k < 9; ++k) put_s15(b, mat->m[k]);
    for (size_t k = 0; k < 3; ++k) put_s15(b, mat->offset[k]);
  }
  if (mc) {
    set32(b, 20, static_cast<uint32_t>(b.size()));
    put_curves(b, *mc);
  }
  if (clut) {
    set32(b, 24, static_cast<uint32_t>(b.size()));
    // Sixteen grid bytes, one per possible input and zero for unused ones, then precision 2
    // (16-bit values) and three pad bytes.
    for (size_t k = 0; k < 16; ++k) put8(b, k < clut->inputs() ? static_cast<uint8_t>(clut->grid()[k]) : 0);
    put8(b, 2);
    put8(b, 0);
    put8(b, 0);
    put8(b, 0);
    for (float v : clut->data()) put16(b, u16_value(v));
    // The 16-bit CLUT can end on a 2-byte boundary, so it is padded before the A curves.
    pad4(b);
  }
  if (a) {
    set32(b, 28, static_cast<uint32_t>(b.size()));
    put_curves(b, *a);
  }
  return b;
}

std::vector<uint8_t> encode(const Profile& p) {
  std::vector<TagOut> tags;
  tags.push_back({sig4("desc"), mluc(p.description)});
  tags.push_back({sig4("cprt"), mluc(p.copyright)});
  tags.push_back({sig4("wtpt"), xyz_type(p.white_point)});
  if (p.black_point) tags.push_back({sig4("bkpt"), xyz_type(*p.black_point)});
  if (p.chad) {
    Buf b;
    put32(b, sig4("sf32"));
    put32(b, 0);
    for (const auto& row : *p.chad) {
      for (double v : row) put_s15(b, v);
    }
    tags.push_back({sig4("chad"), std::move(b)});
  }
  if (p.colorants) {
    static constexpr uint32_t kSigs[3] = {sig4("rXYZ"), sig4("gXYZ"), sig4("bXYZ")};
    for (size_t c = 0; c < 3; ++c) {
      const Mat3& m = *p.colorants;
      // Column c of the colorant matrix is channel c's XYZ, so rXYZ takes m[0][0], m[1][0],
      // m[2][0].
      tags.push_back({kSigs[c], xyz_type({m[0][c], m[1][c], m[2][c]})});
    }
  }
  if (p.rgb_trc) {
    static constexpr uint32_t kSigs[3] = {sig4("rTRC"), sig4("gTRC"), sig4("bTRC")};
    for (size_t c = 0; c < 3; ++c) tags.push_back({kSigs[c], curve_elem((*p.rgb_trc)[c])});
  }
  if (p.gray_trc) tags.push_back({sig4("kTRC"), curve_elem(*p.gray_trc)});
  static constexpr uint32_t kA2B[3] = {sig4("A2B0"), sig4("A2B1"), sig4("A2B2")};
  static constexpr uint32_t kB2A[3] = {sig4("B2A0"), sig4("B2A1"), sig4("B2A2")};
  for (int dir = 0; dir < 2; ++dir) {
    const bool a_to_b = dir == 0;
    const auto& slots = a_to_b ? p.a2b : p.b2a;
    for (size_t k = 0; k < 3; ++k) {
      if (!slots[k]) continue;
      const Lut& lut = *slots[k];
      // A table that fits no element yields nullopt and its tag is left out; the other slots are
      // still written.
      std::optional<Buf> e = lut.kind == LutKind::LutAb ? encode_ab(lut, a_to_b) : encode_lut8_16(lut);
      if (e) tags.push_back({a_to_b ? kA2B[k] : kB2A[k], std::move(*e)});
    }
  }

  // Data area: identical tag contents share one block.
  const size_t count = tags.size();
  // Tag data begins after the 128-byte header, the 4-byte count and 12 bytes per table entry; with
  // 5 tags that is 128 + 4 + 60 = 192.
  const size_t data_start = 128 + 4 + 12 * count;
  Buf data;
  struct Entry {
    uint32_t offset, size;
  };
  std::vector<Entry> entries(count);
  for (size_t k = 0; k < count; ++k) {
    const Buf& t = tags[k].bytes;
    bool shared = false;
    // A tag whose bytes match an earlier one reuses that offset and size, so three identical TRC
    // curves are stored once.
    for (size_t j = 0; j < k; ++j) {
      if (tags[j].bytes == t) {
        entries[k] = entries[j];
        shared = true;
        break;
      }
    }
    if (shared) continue;
    // The size entry is the unpadded length; padding only moves where the next block starts.
    entries[k] = {static_cast<uint32_t>(data_start + data.size()), static_cast<uint32_t>(t.size())};
    data.insert(data.end(), t.begin(), t.end());
    pad4(data);
  }

  Buf out;
  out.reserve(data_start + data.size());
  // The total profile size is known here because the data area is already complete.
  put32(out, static_cast<uint32_t>(data_start + data.size()));
  put32(out, 0);                     // preferred CMM
  put32(out, 0x04300000);            // version 4.3.0
  // A known class is written as the signature ProfileClass::of gives for its kind, and an unknown
  // one as the raw signature the profile carried.
  put32(out, p.profile_class.kind == ProfileClass::Kind::Unknown
                 ? p.profile_class.sig
                 : ProfileClass::of(p.profile_class.kind).sig);
  put32(out, p.color_space.sig());
  put32(out, p.pcs == Pcs::Lab ? sig4("Lab ") : sig4("XYZ "));
  // Fixed creation date 2026-01-01 00:00:00 keeps the output reproducible.
  put16(out, 2026);
  put16(out, 1);
  put16(out, 1);
  put16(out, 0);
  put16(out, 0);
  put16(out, 0);
  put32(out, sig4("acsp"));
  // The header is 24 + 12 + 4 = 40 bytes at this point, and resize zero-fills bytes 40..63.
  out.resize(64, 0);  // platform, flags, manufacturer, model, attributes
  // Bytes 64..67 hold the rendering intent, then 68..79 the PCS illuminant as three s15Fixed16
  // numbers.
  put32(out, p.rendering_intent);
  put32(out, 0x0000F6D6);
  put32(out, 0x00010000);
  put32(out, 0x0000D32D);
  out.resize(128, 0);  // creator, profile ID (no MD5), reserved
  // Tag table: the count, then signature, offset and size for each tag, in the order the tags were
  // gathered.
  put32(out, static_cast<uint32_t>(count));
  for (size_t k = 0; k < count; ++k) {
    put32(out, tags[k].sig);
    put32(out, entries[k].offset);
    put32(out, entries[k].size);
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

}  // namespace ornifex_cms::write
