/*
 * Shared codec helpers: sniffing an image format from its leading bytes, sending decoding and
 * header reading to the per-format functions, refusing sizes that are zero, too large or more than
 * the data could fill, reading an orientation value from a TIFF-style block, turning samples
 * upright, and widening 8- or 16-bit samples to RGBA floats. guess_format feeds decode_as and
 * read_header_as. The decoders call check_dimensions and plausible_size before they allocate
 * pixels. exif_orientation's result goes to apply_orientation, and decoded Samples can then pass
 * to to_float.
 */
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "base/bytes.h"
#include "base/file_io.h"
#include "base/parallel.h"
#include "ops/codecs/codec.h"

namespace ops::codec {

// Checks for "ftyp" at bytes 4..7 and one of four brands at bytes 8..11, so any input shorter than
// 12 bytes is refused before it is read.
bool is_avif_brand(std::span<const uint8_t> b) {
  if (b.size() < 12 || std::memcmp(b.data() + 4, "ftyp", 4) != 0) return false;
  const char* brand = reinterpret_cast<const char*>(b.data() + 8);
  return std::memcmp(brand, "mif1", 4) == 0 || std::memcmp(brand, "msf1", 4) == 0 ||
         std::memcmp(brand, "avif", 4) == 0 || std::memcmp(brand, "avis", 4) == 0;
}

// The whole file (a regular file only, at most the input limit), or the reason.
bool read_whole_file(const std::string& path, std::vector<uint8_t>& out, std::string& reason) {
  // On failure reason takes the status's error text; on success reason is left as it was.
  if (quiba::Status r = quiba::read_named_file(path, out); !r.ok()) {
    reason = r.error();
    return false;
  }
  return true;
}

// The extension of a path's last component as the path library sees it:
// none for names without a dot or whose only dot is the first character.
std::optional<std::string> path_extension(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // Trailing slashes are stripped first, so "dir/a.tar.gz/" gives "gz". "/" itself keeps its
  // slash, leaves an empty name and so gives none. "file." gives an empty string, not none.
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}


Format guess_format(Bytes d) {
  auto starts = [&](const char* magic, size_t n) {
    return d.size() >= n && std::memcmp(d.data(), magic, n) == 0;
  };
  // Each test needs the input to be at least as long as its signature, so short or empty data
  // falls through to Unknown.
  if (starts("\x89PNG\r\n\x1a\n", 8)) return Format::Png;
  if (starts("\xff\xd8\xff", 3)) return Format::Jpeg;
  if (starts("GIF87a", 6) || starts("GIF89a", 6)) return Format::Gif;
  // RIFF has a four-byte size field between the two tags, hence the 12-byte minimum and the offset
  // of 8.
  if (d.size() >= 12 && std::memcmp(d.data(), "RIFF", 4) == 0 &&
      std::memcmp(d.data() + 8, "WEBP", 4) == 0)
    return Format::WebP;
  // Tiff is recognised here only so that decode_as can refuse it with its own message, not the
  // unknown-format one.
  if (starts("II*\0", 4) || starts("MM\0*", 4)) return Format::Tiff;
  if (starts("BM", 2)) return Format::Bmp;
  if (starts("\0\0\1\0", 4)) return Format::Ico;
  return Format::Unknown;
}

const char* format_name(Format f) {
  switch (f) {
    case Format::Png: return "Png";
    case Format::Jpeg: return "Jpeg";
    case Format::Gif: return "Gif";
    case Format::WebP: return "WebP";
    case Format::Bmp: return "Bmp";
    case Format::Ico: return "Ico";
    case Format::Tiff: return "Tiff";
    // Unknown and any value not listed share this name.
    default: return "Unknown";
  }
}

std::string check_dimensions(uint64_t width, uint64_t height) {
  if (width == 0 || height == 0)
    return "image has a zero dimension (" + std::to_string(width) + "x" + std::to_string(height) + ")";
  // The side limits are checked first, so the product is only formed from sides that are at most
  // kMaxSide.
  if (width > kMaxSide || height > kMaxSide || width * height > kMaxPixels)
    return "image dimensions " + std::to_string(width) + "x" + std::to_string(height) +
           " exceed the limit of " + std::to_string(kMaxPixels) + " pixels";
  return {};
}

bool plausible_size(uint64_t width, uint64_t height, uint64_t data_bytes, uint64_t pixels_per_byte) {
  const uint64_t pixels = width * height;  // both at most 2^32: no overflow
  if (pixels <= kPlausibleFloor) return true;
  // The required byte count rounds up: 10 pixels at 4 per byte need (10 + 3) / 4 = 3 bytes. A
  // count at or below kPlausibleFloor passes whatever the data size.
  return data_bytes >= (pixels + pixels_per_byte - 1) / pixels_per_byte;
}

DecodeResult decode_as(Format f, Bytes data) {
  switch (f) {
    case Format::Png: return decode_png(data);
    case Format::Jpeg: return decode_jpeg(data);
    case Format::Gif: return decode_gif(data);
    case Format::WebP: return decode_webp(data);
    case Format::Bmp: return decode_bmp(data);
    case Format::Ico: return decode_ico(data);
    case Format::Tiff: {
      return quiba::fail("The image format Tiff is not supported");
    }
    default: {
      return quiba::fail("The image format could not be determined");
    }
  }
}

// Tiff and Unknown have no header reader and give nullopt.
std::optional<Header> read_header_as(Format f, Bytes data) {
  switch (f) {
    case Format::Png: return read_png_header(data);
    case Format::Jpeg: return read_jpeg_header(data);
    case Format::WebP: return read_webp_header(data);
    case Format::Gif: return read_gif_header(data);
    case Format::Bmp: return read_bmp_header(data);
    case Format::Ico: return read_ico_header(data);
    default: return std::nullopt;
  }
}

std::optional<Header> read_header(Bytes data) { return read_header_as(guess_format(data), data); }

int exif_orientation(Bytes block) {
  const quiba::ByteView b(block);
  bool big;
  if (b.starts_with(0, "MM")) big = true;
  else if (b.starts_with(0, "II")) big = false;
  else return 1;
  // The directory offset and every later offset count from the block's first byte. A read that
  // yields nothing ends in 1.
  const auto ifd = b.uint(4, 4, big);
  if (!ifd) return 1;
  const auto count = b.uint(*ifd, 2, big);
  if (!count) return 1;
  for (uint64_t i = 0; i < *count; ++i) {
    // Entries are 12 bytes each and follow the 2-byte count: with the directory at 8, entry 1
    // starts at 8 + 2 + 12 = 22.
    const uint64_t e = *ifd + 2 + i * 12;
    const auto tag = b.uint(e, 2, big), type = b.uint(e + 2, 2, big), n = b.uint(e + 4, 4, big);
    if (!tag || !type || !n) return 1;
    if (*tag != 0x0112) continue;
    // A matching entry whose type or count differs ends the search with 1 rather than reading on.
    if (*type != 3 || *n != 1) return 1;  // one SHORT
    const auto v = b.uint(e + 8, 2, big);
    return v && *v >= 1 && *v <= 8 ? int(*v) : 1;
  }
  return 1;
}

void apply_orientation(Samples& s, int o) {
  // 1 and any value outside 1..8 leave the samples untouched.
  if (o < 2 || o > 8) return;
  const size_t w = s.width, h = s.height, ch = s.channels;
  const bool swap = o >= 5;
  // Values 5 to 8 swap the sides: a 3x2 image with o = 6 becomes 2x3, and output (0, 0) comes from
  // source (0, h - 1 = 1).
  const size_t ow = swap ? h : w, oh = swap ? w : h;
  // Where output pixel (x, y) comes from in the stored image.
  auto source = [&](size_t x, size_t y, size_t& sx, size_t& sy) {
    switch (o) {
      case 2: sx = w - 1 - x; sy = y; break;              // mirrored left-right
      case 3: sx = w - 1 - x; sy = h - 1 - y; break;      // turned half round
      case 4: sx = x; sy = h - 1 - y; break;              // mirrored top-bottom
      case 5: sx = y; sy = x; break;                      // transposed
      case 6: sx = y; sy = h - 1 - x; break;              // to be turned clockwise
      case 7: sx = w - 1 - y; sy = h - 1 - x; break;      // transversed
      default: sx = w - 1 - y; sy = x; break;             // 8: to be turned anticlockwise
    }
  };
  auto remap = [&](auto& v) {
    std::remove_reference_t<decltype(v)> out(v.size());
    // Each output row is written by one task into its own slice of out, and the source buffer is
    // only read, so the rows need no locking.
    quiba::pool::parallel_for(0, oh, [&](size_t y) {
      for (size_t x = 0; x < ow; ++x) {
        size_t sx, sy;
        source(x, y, sx, sy);
        std::copy_n(v.data() + (sy * w + sx) * ch, ch, out.data() + (y * ow + x) * ch);
      }
    });
    v = std::move(out);
  };
  // Only the buffer that bits selects is remapped; the other one is left as it was.
  if (s.bits == 16) remap(s.s16);
  else remap(s.s8);
  s.width = uint32_t(ow);
  s.height = uint32_t(oh);
}

RgbaFloatImage to_float(const Samples& s) {
  RgbaFloatImage img(s.width, s.height);
  const int ch = s.channels;
  const size_t row_samples = size_t(s.width) * ch;
  quiba::pool::parallel_for(0, size_t(s.height), [&](size_t y) {
    float* out = img.row(uint32_t(y));
    for (uint32_t x = 0; x < s.width; ++x) {
      float v[4];
      for (int c = 0; c < ch; ++c) {
        size_t i = size_t(y) * row_samples + size_t(x) * ch + c;
        // Samples scale to 0..1 by their type's maximum: 8-bit 128 gives about 0.502, and 16-bit
        // 65535 gives 1.0.
        v[c] = s.bits == 16 ? float(s.s16[i]) / 65535.0f : float(s.s8[i]) / 255.0f;
      }
      float* p = out + size_t(x) * 4;
      switch (ch) {
        // One channel is spread to grey with opaque alpha, and two channels are grey plus alpha.
        // Any channel count above 3 takes the first four values.
        case 1: p[0] = p[1] = p[2] = v[0]; p[3] = 1.0f; break;
        case 2: p[0] = p[1] = p[2] = v[0]; p[3] = v[1]; break;
        case 3: p[0] = v[0]; p[1] = v[1]; p[2] = v[2]; p[3] = 1.0f; break;
        default: p[0] = v[0]; p[1] = v[1]; p[2] = v[2]; p[3] = v[3]; break;
      }
    }
  });
  return img;
}

}  // namespace ops::codec
