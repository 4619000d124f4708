// PNG through libpng. libpng reports errors by longjmp, so the functions that
// call it keep no objects with destructors between setjmp and the calls:
// everything that must survive lives in the caller-owned state structs.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "base/containers.h"
#include "ops/codecs/codec.h"
#include "ops/codecs/png_write.h"

namespace ops::codec {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

struct ReadState {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  char message[256] = {0};
};

void on_error(png_structp png, png_const_charp msg) {
  auto* st = static_cast<ReadState*>(png_get_error_ptr(png));
  if (st) std::snprintf(st->message, sizeof st->message, "%s", msg ? msg : "png error");
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void png_read_fn(png_structp png, png_bytep out, size_t n) {
  auto* st = static_cast<ReadState*>(png_get_io_ptr(png));
  if (n > st->size - st->pos) png_error(png, "unexpected end of file");
  std::memcpy(out, st->data + st->pos, n);
  st->pos += n;
}

// Total bytes of IDAT data in the file; a last chunk cut short counts with
// what the file holds of it.
uint64_t idat_bytes(Bytes d) {
  namespace c = quiba::containers;
  uint64_t total = 0;
  size_t next = 8;
  const c::WalkEnd end = c::for_each_png_chunk(d, [&](const c::PngChunk& k) {
    if (k.end > d.size()) {
      if (k.is("IDAT")) total += d.size() - k.offset - 8;
      return false;
    }
    if (k.is("IDAT")) total += k.data.size();
    next = k.end;
    return true;
  });
  if (end == c::WalkEnd::Truncated && quiba::ByteView(d).starts_with(next + 4, "IDAT"))
    total += d.size() - next - 8;
  return total;
}

struct Decoding {
  ReadState st;
  Samples* out = nullptr;
  std::vector<png_bytep>* rows = nullptr;
  std::string dim_error;
  bool want_pixels = true;
  Header* header = nullptr;
};

// Returns false on failure (st.message or dim_error says why).
bool run_png(Decoding& dec) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &dec.st, on_error, on_warning);
  if (!png) {
    std::snprintf(dec.st.message, sizeof dec.st.message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    std::snprintf(dec.st.message, sizeof dec.st.message, "out of memory");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &dec.st, png_read_fn);
  png_set_user_limits(png, kMaxSide, kMaxSide);
  // The text chunks are read (within one budget for the whole file) by the
  // metadata reader; left to the decoder, every compressed one would be
  // inflated once more, each to the decoder's own per-chunk limit.
  static const png_byte kTextChunks[] = "tEXt\0zTXt\0iTXt";
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kTextChunks, 3);
  png_read_info(png, info);

  png_uint_32 w = png_get_image_width(png, info);
  png_uint_32 h = png_get_image_height(png, info);
  int depth = png_get_bit_depth(png, info);
  int color = png_get_color_type(png, info);
  dec.dim_error = check_dimensions(w, h);
  if (!dec.dim_error.empty()) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // Palette and low-bit grey to 8 bits, tRNS to an alpha channel; 16-bit
  // samples stay 16-bit, in host order.
  png_set_expand(png);
  if (depth == 16) png_set_swap(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const int channels = png_get_channels(png, info);
  const int bits = png_get_bit_depth(png, info);
  if (dec.header) {
    dec.header->format = Format::Png;
    dec.header->width = w;
    dec.header->height = h;
    dec.header->channels = uint8_t(channels);
    dec.header->bits = uint8_t(bits);
    png_charp name = nullptr;
    int comp = 0;
    png_bytep prof = nullptr;
    png_uint_32 plen = 0;
    if (png_get_iCCP(png, info, &name, &comp, &prof, &plen) && prof && plen)
      dec.header->icc.assign(prof, prof + plen);
  }
  if (!dec.want_pixels) {
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
  }
  // A deflate stream expands at most 1032-fold: refuse sizes the compressed
  // data cannot possibly fill before allocating for them.
  const size_t rowbytes = png_get_rowbytes(png, info);
  const uint64_t native_bits_per_px = uint64_t(depth) * (color == PNG_COLOR_TYPE_PALETTE ? 1
                                                         : color == PNG_COLOR_TYPE_GRAY ? 1
                                                         : color == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                         : color == PNG_COLOR_TYPE_RGB ? 3 : 4);
  const uint64_t filtered = uint64_t(h) * ((uint64_t(w) * native_bits_per_px + 7) / 8 + 1);
  const uint64_t available = idat_bytes(Bytes(dec.st.data, dec.st.size));
  if (filtered > available * 1032 + 4096) {
    std::snprintf(dec.st.message, sizeof dec.st.message,
                  "image data too short for a %ux%u image", unsigned(w), unsigned(h));
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  Samples& s = *dec.out;
  s.width = w;
  s.height = h;
  s.channels = uint8_t(channels);
  s.bits = uint8_t(bits);
  dec.rows->resize(h);
  if (bits == 16) {
    s.s16.resize(size_t(w) * h * channels);
    for (png_uint_32 y = 0; y < h; ++y)
      (*dec.rows)[y] = reinterpret_cast<png_bytep>(s.s16.data() + size_t(y) * w * channels);
  } else {
    s.s8.resize(size_t(w) * h * channels);
    for (png_uint_32 y = 0; y < h; ++y) (*dec.rows)[y] = s.s8.data() + size_t(y) * w * channels;
  }
  if (rowbytes != size_t(w) * channels * (bits / 8)) {
    std::snprintf(dec.st.message, sizeof dec.st.message, "unexpected row layout");
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_read_image(png, dec.rows->data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

bool has_signature(Bytes d) { return d.size() >= 8 && std::memcmp(d.data(), kSignature, 8) == 0; }

}  // namespace

DecodeResult decode_png(Bytes data) {
  Samples got;
  if (!has_signature(data)) {
    return quiba::fail("invalid PNG signature");
  }
  std::vector<png_bytep> rows;
  Decoding dec;
  dec.st.data = data.data();
  dec.st.size = data.size();
  dec.out = &got;
  dec.rows = &rows;
  if (!run_png(dec)) {
    std::string error = !dec.dim_error.empty() ? dec.dim_error : std::string(dec.st.message);
    return quiba::fail(error.empty() ? "png decoding failed" : error);
  }
  return got;
}

std::optional<Header> read_png_header(Bytes data) {
  if (!has_signature(data)) return std::nullopt;
  Header h;
  Decoding dec;
  dec.st.data = data.data();
  dec.st.size = data.size();
  dec.want_pixels = false;
  dec.header = &h;
  if (!run_png(dec)) return std::nullopt;
  return h;
}

// ---- encoding ----

namespace {

EncodeResult encode_png_any(const uint8_t* samples, uint32_t w, uint32_t h, int channels, int bits) {
  std::vector<uint8_t> got;
  if (channels != 3 && channels != 4) {
    return quiba::fail("unsupported channel count");
  }
  if (w == 0 || h == 0) {
    return quiba::fail("Invalid IHDR data");
  }
  got = png_write::encode(samples, w, h, channels, bits);
  if (got.empty()) return quiba::fail("png encoding failed");
  return got;
}

}  // namespace

EncodeResult encode_png8(const uint8_t* samples, uint32_t width, uint32_t height, int channels) {
  return encode_png_any(samples, width, height, channels, 8);
}

EncodeResult encode_png16(const uint16_t* samples, uint32_t width, uint32_t height, int channels) {
  return encode_png_any(reinterpret_cast<const uint8_t*>(samples), width, height, channels, 16);
}

}  // namespace ops::codec
