// BMP and ICO: our own small decoders. Every offset and count taken from the
// file is checked against the data before use; uncompressed pixel data must
// be present in full before anything is allocated for it.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/bytes.h"
#include "ops/codecs/codec.h"

namespace ops::codec {
namespace {

// Fields at places whose length has been checked before.
uint16_t le16(const uint8_t* p) { return *quiba::ByteView(p, 2).le16(0); }
uint32_t le32(const uint8_t* p) { return *quiba::ByteView(p, 4).le32(0); }

// Values of the DIB header's compression field that parse_dib accepts; any other value is refused
// there with "unsupported compression".
constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kAlphaBitfields = 6;

// One colour channel described by a bit mask: shift is the position of the lowest set bit and bits
// the length of the run of ones from there, e.g. 0x03E0 gives shift 5, bits 5.
struct Field {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  explicit Field(uint32_t m = 0) : mask(m) {
    // A zero mask leaves shift and bits at 0; without this return the first loop would never end.
    if (!m) return;
    while (!((m >> shift) & 1)) ++shift;
    while (shift + bits < 32 && ((m >> (shift + bits)) & 1)) ++bits;
  }
  // Scales the channel to 8 bits: 8 or more bits keep their top 8, fewer are stretched with
  // rounding, e.g. a 5-bit 16 gives (16*255+15)/31 = 132 and 31 gives 255.
  uint8_t get(uint32_t v) const {
    if (!mask) return 0;
    uint32_t x = (v & mask) >> shift;
    if (bits >= 8) return uint8_t(x >> (bits - 8));
    const uint32_t max = (1u << bits) - 1;
    return uint8_t((x * 255 + max / 2) / max);
  }
};

// The header facts parse_dib fills in and read_plain, read_rle and the icon code read back.
struct Dib {
  int64_t width = 0;
  int64_t height = 0;  // rows of the colour image (half the stored height for icons)
  bool top_down = false;
  uint16_t bpp = 0;
  uint32_t compression = kRgb;
  Field r, g, b, a;
  bool has_alpha_mask = false;
  std::vector<uint8_t> palette;  // 4 bytes per entry: R, G, B, unused
};

// palette_limit: where the palette must end at the latest (the pixel data
// offset of a BMP file); entries beyond it are taken as black.
std::string parse_dib(Bytes d, size_t off, bool icon, Dib& dib, size_t& palette_end, size_t palette_limit) {
  // off is 14 or 0 here, so off + 4 cannot overflow.
  if (d.size() < off + 4) return "truncated bitmap header";
  const uint32_t hsize = le32(d.data() + off);
  // A 12-byte header has 16-bit width and height and 3-byte palette entries; every other accepted
  // size uses 32-bit fields and 4-byte entries.
  const bool core = hsize == 12;
  if (!core && hsize != 16 && hsize != 40 && hsize != 52 && hsize != 56 && hsize != 64 &&
      hsize != 108 && hsize != 124)
    return "unsupported bitmap header size " + std::to_string(hsize);
  // Safe subtraction: off + 4 <= size was checked above.
  if (d.size() - off < hsize) return "truncated bitmap header";
  const uint8_t* h = d.data() + off;
  int64_t w, ht;
  if (core) {
    w = le16(h + 4);
    ht = int16_t(le16(h + 6));
    dib.bpp = le16(h + 10);
  } else {
    w = int32_t(le32(h + 4));
    ht = int32_t(le32(h + 8));
    dib.bpp = le16(h + 14);
    // Only the 16-byte header lacks the compression field, so it counts as uncompressed.
    dib.compression = hsize >= 20 ? le32(h + 16) : kRgb;
  }
  if (w <= 0) return "invalid bitmap width " + std::to_string(w);
  // A negative height marks rows stored top-down; icons may not use it, and INT32_MIN is refused.
  if (ht < 0) {
    if (icon || ht == INT32_MIN) return "invalid bitmap height " + std::to_string(ht);
    dib.top_down = true;
    ht = -ht;
  }
  // An icon's stored height covers its colour rows plus its 1-bit mask, so a 32x32 icon stores 64.
  if (icon) ht /= 2;
  // Checked before anything is sized from these values.
  if (std::string e = check_dimensions(uint64_t(w), uint64_t(ht)); !e.empty()) return e;
  dib.width = w;
  dib.height = ht;
  switch (dib.bpp) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: return "unsupported bit count " + std::to_string(dib.bpp);
  }
  size_t pos = off + hsize;
  const uint32_t c = dib.compression;
  if (c == kRle8 && dib.bpp != 8) return "RLE8 compression needs 8 bits per pixel";
  if (c == kRle4 && dib.bpp != 4) return "RLE4 compression needs 4 bits per pixel";
  // RLE streams are only read bottom-up.
  if ((c == kRle8 || c == kRle4) && dib.top_down) return "RLE compression with a top-down bitmap";
  if (c == kBitfields || c == kAlphaBitfields) {
    if (dib.bpp != 16 && dib.bpp != 32) return "bit fields need 16 or 32 bits per pixel";
    uint32_t masks[4] = {0, 0, 0, 0};
    const int n = c == kAlphaBitfields ? 4 : 3;
    // Headers of 52 bytes and more hold the masks themselves: 52 holds three, 56 and more also the
    // alpha mask, read even for kBitfields.
    if (hsize >= 52) {
      for (int i = 0; i < 4 && 40 + size_t(i) * 4 + 4 <= hsize; ++i) masks[i] = le32(h + 40 + i * 4);
    } else {
      // Shorter headers are followed by n masks, which the palette position then skips.
      if (d.size() - pos < size_t(n) * 4) return "truncated bit masks";
      for (int i = 0; i < n; ++i) masks[i] = le32(d.data() + pos + i * 4);
      pos += size_t(n) * 4;
    }
    dib.r = Field(masks[0]);
    dib.g = Field(masks[1]);
    dib.b = Field(masks[2]);
    dib.a = Field(masks[3]);
    dib.has_alpha_mask = masks[3] != 0;
    // A zero colour mask is refused; a zero alpha mask only means no alpha.
    for (uint32_t m : {masks[0], masks[1], masks[2]})
      if (m == 0) return "invalid bit mask";
  } else if (c == kRgb || c == kRle8 || c == kRle4) {
    // Default layouts: 16 bits as 5-5-5 and 32 bits as B, G, R bytes, whose top byte is alpha for
    // icons and ignored for BMP files.
    if (dib.bpp == 16) {
      dib.r = Field(0x7C00);
      dib.g = Field(0x03E0);
      dib.b = Field(0x001F);
    } else if (dib.bpp == 32) {
      dib.r = Field(0x00FF0000);
      dib.g = Field(0x0000FF00);
      dib.b = Field(0x000000FF);
      if (icon) {
        dib.a = Field(0xFF000000);
        dib.has_alpha_mask = true;
      }
    }
  } else {
    return "unsupported compression " + std::to_string(c);
  }
  if (dib.bpp <= 8) {
    // The colour count lies past the shortest headers (12 and 16 bytes).
    uint32_t count = hsize >= 36 ? le32(h + 32) : 0;
    // A count of zero or above 2^bpp means a full palette.
    const uint32_t full = 1u << dib.bpp;
    if (count == 0 || count > full) count = full;
    const size_t entry = core ? 3 : 4;
    // Short palettes occur in the wild; take what is there, missing entries black.
    const size_t limit = std::min(d.size(), palette_limit);
    // Counted in whole entries; a palette start at or past the limit leaves none and fails. E.g.
    // pos 54, pixel offset 1078, 4-byte entries: 256 entries.
    size_t avail = pos <= limit ? (limit - pos) / entry : 0;
    if (avail == 0) return "truncated color palette";
    size_t n = std::min<size_t>(count, avail);
    // Always 2^bpp entries, so every index read from the pixels lands inside the palette, unread
    // ones black.
    dib.palette.assign(size_t(full) * 4, 0);
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* p = d.data() + pos + i * entry;
      // Entries are stored B, G, R and kept here as R, G, B.
      dib.palette[i * 4] = p[2];
      dib.palette[i * 4 + 1] = p[1];
      dib.palette[i * 4 + 2] = p[0];
    }
    pos += n * entry;
  }
  // For icons this is where the colour rows begin.
  palette_end = pos;
  return {};
}

// Rows are padded to whole 32-bit words: width 5 at 24 bpp is 120 bits, so (120+31)/32 = 4 words,
// 16 bytes.
size_t row_stride(int64_t width, int bpp) { return ((size_t(width) * bpp + 31) / 32) * 4; }

// Uncompressed rows to RGBA.
std::string read_plain(Bytes d, size_t pix, const Dib& dib, std::vector<uint8_t>& rgba) {
  const size_t stride = row_stride(dib.width, dib.bpp);
  const size_t w = size_t(dib.width), h = size_t(dib.height);
  // Dividing instead of multiplying stride by h avoids overflow; all rows must be present before
  // the allocation.
  if (pix > d.size() || (d.size() - pix) / stride < h) return "truncated pixel data";
  // Alpha preset to 255, so pixels without an alpha mask stay opaque.
  rgba.assign(w * h * 4, 255);
  for (size_t fy = 0; fy < h; ++fy) {
    // Bottom-up files put their first stored row last.
    const size_t y = dib.top_down ? fy : h - 1 - fy;
    const uint8_t* src = d.data() + pix + fy * stride;
    uint8_t* out = rgba.data() + y * w * 4;
    for (size_t x = 0; x < w; ++x, out += 4) {
      switch (dib.bpp) {
        case 1: case 4: case 8: {
          const size_t bit = x * dib.bpp;
          // Indices are packed from the high bit down: at 4 bpp pixel 3 is bit 12, the low nibble
          // of byte 1.
          const unsigned idx = (src[bit / 8] >> (8 - dib.bpp - bit % 8)) & ((1u << dib.bpp) - 1);
          std::memcpy(out, dib.palette.data() + idx * 4, 3);
          break;
        }
        case 24:
          out[0] = src[x * 3 + 2];
          out[1] = src[x * 3 + 1];
          out[2] = src[x * 3];
          break;
        case 16: case 32: {
          const uint32_t v = dib.bpp == 16 ? le16(src + x * 2) : le32(src + x * 4);
          out[0] = dib.r.get(v);
          out[1] = dib.g.get(v);
          out[2] = dib.b.get(v);
          if (dib.has_alpha_mask) out[3] = dib.a.get(v);
          break;
        }
      }
    }
  }
  return {};
}

// RLE8 / RLE4 streams; pixels the stream skips stay black. The colours go
// straight into the output rows (the stream runs bottom-up).
std::string read_rle(Bytes d, size_t pix, const Dib& dib, std::vector<uint8_t>& rgba) {
  const size_t w = size_t(dib.width), h = size_t(dib.height);
  if (pix >= d.size()) return "truncated pixel data";
  // Bounds the declared size by what the remaining bytes can paint before any allocation.
  if (!plausible_size(w, h, d.size() - pix, kRlePixelsPerByte)) return "truncated RLE data";
  const bool four = dib.compression == kRle4;
  rgba.assign(w * h * 4, 0);
  // Output starts black and opaque; only pixels the stream paints change.
  for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  size_t p = pix, x = 0, fy = 0;
  auto put = [&](unsigned v) {
    // Pixels beyond the row or the last row are dropped, but x still advances.
    if (x < w && fy < h) std::memcpy(rgba.data() + ((h - 1 - fy) * w + x) * 4, dib.palette.data() + size_t(v) * 4, 3);
    ++x;
  };
  for (;;) {
    if (d.size() - p < 2) return "truncated RLE data";
    const uint8_t n = d[p], v = d[p + 1];
    p += 2;
    if (n > 0) {
      // Encoded run: n copies of v, alternating high and low nibble for RLE4, cut off at the row's
      // end.
      for (unsigned i = 0; i < n && x < w; ++i) put(four ? ((i & 1) ? (v & 15) : (v >> 4)) : v);
      continue;
    }
    // Escapes: 0 ends the line, 1 ends the bitmap, 2 is a (dx, dy) move, larger values start an
    // absolute run of v pixels.
    if (v == 0) {
      x = 0;
      ++fy;
    } else if (v == 1) {
      return {};
    } else if (v == 2) {
      if (d.size() - p < 2) return "truncated RLE data";
      x += d[p];
      fy += d[p + 1];
      p += 2;
    } else {
      const size_t bytes = four ? (size_t(v) + 1) / 2 : v;
      // Absolute runs are padded to an even byte count: RLE4 with v = 5 takes 3 bytes, padded to
      // 4.
      const size_t padded = (bytes + 1) & ~size_t(1);
      if (d.size() - p < padded) return "truncated RLE data";
      for (unsigned i = 0; i < v && x < w; ++i)
        put(four ? ((i & 1) ? (d[p + i / 2] & 15) : (d[p + i / 2] >> 4)) : d[p + i]);
      p += padded;
    }
    // fy == h is allowed for a closing end-of-line. Each pass consumes at least 2 bytes, so a
    // stream without end-of-bitmap stops at the truncation check.
    if (fy > h) return "RLE data runs past the last row";
  }
}

std::string decode_dib_pixels(Bytes d, size_t pix, const Dib& dib, std::vector<uint8_t>& rgba) {
  if (dib.compression == kRle8 || dib.compression == kRle4) return read_rle(d, pix, dib, rgba);
  return read_plain(d, pix, dib, rgba);
}

// The file header and the DIB header of a BMP file; the pixel data offset
// goes to `pix`.
std::string parse_bmp(Bytes d, Dib& dib, size_t& palette_end, size_t& pix) {
  if (d.size() < 18 || d[0] != 'B' || d[1] != 'M')
    return d.size() < 18 ? "truncated bitmap file header" : "not a BMP file";
  // The pixel data offset also bounds the palette; read_plain and read_rle check it against the
  // file size.
  pix = le32(d.data() + 10);
  return parse_dib(d, 14, false, dib, palette_end, pix);
}

// The icon's chosen image (the largest, then the deepest colour; the first of
// equals) as a slice of the file.
std::string pick_icon_image(Bytes d, Bytes& img) {
  if (d.size() < 6) return "truncated icon header";
  const uint16_t type = le16(d.data() + 2);
  const uint16_t count = le16(d.data() + 4);
  // Reserved field 0 and type 1 or 2 are required.
  if (le16(d.data()) != 0 || (type != 1 && type != 2)) return "not an ICO file";
  if (count == 0) return "icon file has no images";
  // Each directory entry is 16 bytes.
  if ((d.size() - 6) / 16 < count) return "truncated icon directory";
  size_t best = 0;
  uint64_t best_key = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = d.data() + 6 + i * 16;
    // A size byte of 0 stands for 256.
    const uint64_t w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
    // Area in the high bits, the entry's bit count in the low 16: 32x32 at 32 bits gives (1024 <<
    // 16) | 32. The strict > keeps the first of equal keys.
    const uint64_t key = ((w * h) << 16) | le16(e + 6);
    if (i == 0 || key > best_key) {
      best = i;
      best_key = key;
    }
  }
  const uint8_t* e = d.data() + 6 + best * 16;
  const uint32_t size = le32(e + 8), off = le32(e + 12);
  // Ordered so that no sum can overflow; an empty image is refused.
  if (off > d.size() || size > d.size() - off || size == 0) return "icon image data lies outside the file";
  img = d.subspan(off, size);
  return {};
}

bool is_png(Bytes img) { return img.size() >= 8 && std::memcmp(img.data(), "\x89PNG\r\n\x1a\n", 8) == 0; }

Header dib_header(Format f, const Dib& dib) {
  Header h;
  h.format = f;
  h.width = uint32_t(dib.width);
  h.height = uint32_t(dib.height);
  // Icons always report 4 channels, as their alpha comes from the mask when the pixels carry none.
  h.channels = dib.has_alpha_mask || f == Format::Ico ? 4 : 3;
  h.bits = 8;
  return h;
}

}  // namespace

std::optional<Header> read_bmp_header(Bytes d) {
  Dib dib;
  size_t palette_end = 0, pix = 0;
  if (!parse_bmp(d, dib, palette_end, pix).empty()) return std::nullopt;
  return dib_header(Format::Bmp, dib);
}

std::optional<Header> read_ico_header(Bytes d) {
  Bytes img;
  if (!pick_icon_image(d, img).empty()) return std::nullopt;
  if (is_png(img)) {
    std::optional<Header> h = read_png_header(img);
    if (h) {
      h->format = Format::Ico;
      h->icc.clear();  // an icon's profile is not read, as for its bitmaps
    }
    return h;
  }
  Dib dib;
  size_t palette_end = 0;
  // An icon's palette may run to the end of its image slice.
  if (!parse_dib(img, 0, true, dib, palette_end, img.size()).empty()) return std::nullopt;
  return dib_header(Format::Ico, dib);
}

DecodeResult decode_bmp(Bytes d) {
  Samples got;
  Dib dib;
  size_t palette_end = 0, pix = 0;
  if (std::string e = parse_bmp(d, dib, palette_end, pix); !e.empty()) {
    return quiba::fail(e);
  }
  std::vector<uint8_t> rgba;
  if (std::string e = decode_dib_pixels(d, pix, dib, rgba); !e.empty()) {
    return quiba::fail(e);
  }
  Samples& s = got;
  s.width = uint32_t(dib.width);
  s.height = uint32_t(dib.height);
  s.bits = 8;
  // Without an alpha mask the RGBA rows are packed down to RGB.
  if (dib.has_alpha_mask) {
    s.channels = 4;
    s.s8 = std::move(rgba);
  } else {
    s.channels = 3;
    s.s8.resize(size_t(s.width) * s.height * 3);
    for (size_t i = 0, n = size_t(s.width) * s.height; i < n; ++i)
      std::memcpy(s.s8.data() + i * 3, rgba.data() + i * 4, 3);
  }
  return got;
}

DecodeResult decode_ico(Bytes d) {
  Samples got;
  Bytes img;
  if (std::string err = pick_icon_image(d, img); !err.empty()) {
    return quiba::fail(err);
  }
  if (is_png(img)) return decode_png(img);
  Dib dib;
  size_t palette_end = 0;
  if (std::string err = parse_dib(img, 0, true, dib, palette_end, img.size()); !err.empty()) {
    return quiba::fail(err);
  }
  // RLE and alpha-bitfield icons are refused.
  if (dib.compression != kRgb && dib.compression != kBitfields) {
    return quiba::fail("unsupported icon compression");
  }
  std::vector<uint8_t> rgba;
  // An icon's colour rows follow its palette or masks directly.
  if (std::string err = read_plain(img, palette_end, dib, rgba); !err.empty()) {
    return quiba::fail(err);
  }
  const size_t w = size_t(dib.width), h = size_t(dib.height);
  // Below 32 bits the alpha always comes from the AND mask.
  bool use_mask = dib.bpp != 32;
  if (!use_mask) {
    // A 32-bit icon whose alpha is zero everywhere relies on its mask.
    use_mask = true;
    for (size_t i = 0; i < w * h; ++i)
      if (rgba[i * 4 + 3] != 0) {
        use_mask = false;
        break;
      }
  }
  if (use_mask) {
    // The mask follows the colour rows: 1 bit per pixel, rows padded to 4 bytes, stored bottom-up.
    const size_t mask_off = palette_end + row_stride(dib.width, dib.bpp) * h;
    const size_t mstride = row_stride(dib.width, 1);
    if (mask_off > img.size() || (img.size() - mask_off) / mstride < h) {
      // A 32-bit icon missing its mask is made opaque; others fail.
      if (dib.bpp == 32) {
        for (size_t i = 0; i < w * h; ++i) rgba[i * 4 + 3] = 255;
      } else {
        return quiba::fail("truncated icon mask");
      }
    } else {
      for (size_t fy = 0; fy < h; ++fy) {
        const size_t y = h - 1 - fy;
        const uint8_t* m = img.data() + mask_off + fy * mstride;
        for (size_t x = 0; x < w; ++x)
          rgba[(y * w + x) * 4 + 3] = ((m[x / 8] >> (7 - x % 8)) & 1) ? 0 : 255;
      }
    }
  }
  got.width = uint32_t(w);
  got.height = uint32_t(h);
  got.channels = 4;
  got.bits = 8;
  got.s8 = std::move(rgba);
  return got;
}

}  // namespace ops::codec
