/*
 * Builds big-endian ICC byte images in memory so tests can assemble valid profiles or damage them
 * at exact offsets. Writers append 8-, 16- and 32-bit values, signatures and s15Fixed16 numbers to
 * a growing byte vector. set32 and get32 patch or read fields in place. Element builders return
 * one tag's data: XYZ, curv, para, mft2, mAB/mBA with optional parts, CLUT and identity curves.
 * profile_bytes then lays out the header, the tag table and each tag's data, and fills in every
 * offset as the data is appended.
 */
#pragma once
// Builders for small ICC byte fixtures: elements, tags and whole profiles
// with any tag table, so that tests can craft exactly the damage they check.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace cms_test {

using Bytes = std::vector<uint8_t>;

inline void put8(Bytes& b, uint8_t v) { b.push_back(v); }
// Writes the high byte first, so 0x0233 becomes 0x02, 0x33.
inline void put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
inline void put32(Bytes& b, uint32_t v) {
  // Shifts 24, 16, 8 and 0 write the four bytes most significant first.
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
// s must hold at least four characters, and only the first four are written.
inline void put_sig(Bytes& b, const char* s) {
  for (int k = 0; k < 4; ++k) b.push_back(uint8_t(s[k]));
}
// Signed 16.16 fixed point, rounded half away from zero. For example, 1.8 · 65536 = 117964.8 →
// 117965, and 0.5 → 0x00008000. A negative value is stored as its two's-complement bit pattern.
inline void put_s15(Bytes& b, double v) { put32(b, uint32_t(int32_t(v * 65536.0 + (v < 0 ? -0.5 : 0.5)))); }
// Zero-fills to the next multiple of four, because offsets of tags and of lutAB parts are kept
// 4-byte aligned.
inline void pad4(Bytes& b) {
  while (b.size() % 4) b.push_back(0);
}
// Reads four bytes big-endian at 'at'. The caller must keep at + 3 inside b.
inline uint32_t get32(const Bytes& b, size_t at) {
  return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}
inline void set32(Bytes& b, size_t at, uint32_t v) {
  // Overwrites an existing field in place, most significant byte first. b must already extend past
  // at + 3.
  for (int k = 0; k < 4; ++k) b[at + k] = uint8_t(v >> (24 - 8 * k));
}

// 20 bytes: signature, four reserved zero bytes, then X, Y and Z as s15Fixed16.
inline Bytes xyz_elem(double x, double y, double z) {
  Bytes b;
  put_sig(b, "XYZ ");
  put32(b, 0);
  put_s15(b, x);
  put_s15(b, y);
  put_s15(b, z);
  return b;
}

// A count followed by 16-bit entries. An empty list gives count 0, and one entry is a u8Fixed8
// gamma: 0x0233 = 563/256 = 2.19921875.
inline Bytes curv_elem(std::vector<uint16_t> v) {
  Bytes b;
  put_sig(b, "curv");
  put32(b, 0);
  put32(b, uint32_t(v.size()));
  for (uint16_t x : v) put16(b, x);
  return b;
}

// Writes as many parameters as the caller passes, so a short or overlong list for the type is
// possible.
inline Bytes para_elem(uint16_t type, std::vector<double> params) {
  Bytes b;
  put_sig(b, "para");
  put32(b, 0);
  put16(b, type);
  put16(b, 0);
  for (double p : params) put_s15(b, p);
  return b;
}

// An mft2 element; tables filled with ramps / constants.
inline Bytes lut16_elem(uint8_t in, uint8_t out, uint8_t grid, uint16_t n, uint16_t m, size_t clut_values) {
  Bytes b;
  put_sig(b, "mft2");
  put32(b, 0);
  put8(b, in);
  put8(b, out);
  put8(b, grid);
  put8(b, 0);
  // k = 0, 4 and 8 are the diagonal of the 3 × 3 matrix, so the matrix is the identity.
  for (int k = 0; k < 9; ++k) put_s15(b, k % 4 == 0 ? 1.0 : 0.0);
  put16(b, n);
  put16(b, m);
  // Each input channel gets a ramp from 0 to 65535 over n entries. For n = 3: 0, 32767, 65535. The
  // divisor becomes 1 when n ≤ 1, which avoids dividing by zero.
  for (size_t k = 0; k < size_t(in) * n; ++k) put16(b, uint16_t(k % n * 65535 / (n > 1 ? n - 1 : 1)));
  // The count is taken as given, not derived from grid and channel counts, so tests can make short
  // CLUT data.
  for (size_t k = 0; k < clut_values; ++k) put16(b, uint16_t(k * 977));
  for (size_t k = 0; k < size_t(out) * m; ++k) put16(b, uint16_t(k % m * 65535 / (m > 1 ? m - 1 : 1)));
  return b;
}

// The five parts in the order of their offset slots in the mAB/mBA header. An empty part stays
// absent, with offset 0.
struct AbParts {
  Bytes b_curves = {}, matrix = {}, m_curves = {}, clut = {}, a_curves = {};
};

// An mAB/mBA element with the given parts (an empty part is absent).
inline Bytes ab_elem(const char* type, uint8_t in, uint8_t out, const AbParts& p) {
  Bytes b;
  put_sig(b, type);
  put32(b, 0);
  put8(b, in);
  put8(b, out);
  put16(b, 0);
  // Five zero offsets at bytes 12, 16, 20, 24 and 28 (B curves, matrix, M curves, CLUT, A curves),
  // patched below. The header ends at byte 32.
  for (int k = 0; k < 5; ++k) put32(b, 0);
  const Bytes* parts[5] = {&p.b_curves, &p.matrix, &p.m_curves, &p.clut, &p.a_curves};
  for (int k = 0; k < 5; ++k) {
    if (parts[k]->empty()) continue;
    pad4(b);
    // The offset is counted from the start of the element and is written after padding, so it
    // points at the part's first byte.
    set32(b, 12 + 4 * k, uint32_t(b.size()));
    b.insert(b.end(), parts[k]->begin(), parts[k]->end());
  }
  return b;
}

// Each empty curv is 12 bytes, a multiple of four, so the curves pack back to back without
// padding.
inline Bytes identity_curves(size_t n) {
  Bytes b;
  for (size_t k = 0; k < n; ++k) {
    Bytes c = curv_elem({});
    b.insert(b.end(), c.begin(), c.end());
  }
  return b;
}

inline Bytes clut_elem(std::vector<uint8_t> grid, uint8_t precision, size_t values) {
  Bytes b;
  // Always 16 grid bytes; dimensions past grid.size() are 0.
  for (size_t k = 0; k < 16; ++k) put8(b, k < grid.size() ? grid[k] : 0);
  put8(b, precision);
  put8(b, 0);
  put8(b, 0);
  put8(b, 0);
  // Precision 1 writes 8-bit values. Any other precision, including invalid ones, writes 16-bit
  // values.
  for (size_t k = 0; k < values; ++k) {
    if (precision == 1) {
      put8(b, uint8_t(k * 37));
    } else {
      put16(b, uint16_t(k * 977));
    }
  }
  return b;
}

struct Tag {
  std::string sig;
  Bytes data;
};

struct Header {
  // Defaults: display class, RGB data, XYZ PCS, major version 4 with minor byte 0x30, intent 0.
  // Each signature must hold at least four characters.
  std::string cls = "mntr";
  std::string space = "RGB ";
  std::string pcs = "XYZ ";
  uint8_t major = 4;
  uint8_t minor = 0x30;
  uint32_t intent = 0;
};

// A whole profile: header, tag table in the given order, each tag's data
// 4-byte aligned. The size field holds the total length.
inline Bytes profile_bytes(const Header& h, const std::vector<Tag>& tags) {
  // A zeroed 128-byte header. The size field at byte 0 is filled in last.
  Bytes b(128, 0);
  b[8] = h.major;
  b[9] = h.minor;
  for (int k = 0; k < 4; ++k) {
    b[12 + k] = uint8_t(h.cls[k]);
    b[16 + k] = uint8_t(h.space[k]);
    b[20 + k] = uint8_t(h.pcs[k]);
    // The profile file signature at bytes 36 to 39, which the parser checks.
    b[36 + k] = uint8_t("acsp"[k]);
  }
  set32(b, 64, h.intent);
  // The tag count at byte 128. Each 12-byte table entry after it holds a signature, an offset and
  // a size.
  put32(b, uint32_t(tags.size()));
  const size_t table_at = b.size();
  b.resize(b.size() + 12 * tags.size(), 0);
  for (size_t k = 0; k < tags.size(); ++k) {
    // Padding goes before each tag's data, so its offset is aligned even when the previous tag's
    // length is not.
    pad4(b);
    const size_t at = table_at + 12 * k;
    for (int j = 0; j < 4; ++j) b[at + j] = uint8_t(tags[k].sig[j]);
    // The offset is counted from the start of the profile and is the current end of b, where the
    // data is about to go.
    set32(b, at + 4, uint32_t(b.size()));
    set32(b, at + 8, uint32_t(tags[k].data.size()));
    b.insert(b.end(), tags[k].data.begin(), tags[k].data.end());
  }
  // Written last so it covers all padding and tag data.
  set32(b, 0, uint32_t(b.size()));
  return b;
}

}  // namespace cms_test
