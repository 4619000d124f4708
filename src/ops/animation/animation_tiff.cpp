// The TIFF writer: classic little-endian TIFF written by libtiff into memory
// through client I/O, one uncompressed 8-bit RGBA page (straight alpha) per
// frame, or one page for a single image.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "base/fill.h"
#include "ops/animation/animation.h"
#include "ops/codecs/tiff_client.h"

namespace ops::animation {
namespace {

using quiba::fail;
using quiba::fill;
using quiba::Status;

constexpr std::size_t kTiffInitialCapacity = 64 * 1024;
constexpr std::size_t kSingleExtra = 1024;

inline constexpr std::string_view kTiffOpenFailed = "could not open the TIFF writer";
inline constexpr std::string_view kTiffUnknown = "unknown TIFF error";

// The growing output buffer behind libtiff's client I/O, and the first error
// libtiff reported while writing to it.
struct MemOut {
  std::vector<uint8_t> bytes;
  uint64_t pos = 0;
  std::string error;
};

tmsize_t mem_read(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<MemOut*>(h);
  if (n <= 0 || m->pos >= m->bytes.size()) return 0;
  const uint64_t k = std::min<uint64_t>(uint64_t(n), m->bytes.size() - m->pos);
  std::memcpy(buf, m->bytes.data() + m->pos, std::size_t(k));
  m->pos += k;
  return tmsize_t(k);
}

tmsize_t mem_write(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<MemOut*>(h);
  if (n < 0) return -1;
  const uint64_t end = m->pos + uint64_t(n);
  try {
    if (end > m->bytes.size()) {
      if (end > m->bytes.capacity()) m->bytes.reserve(std::max<uint64_t>(end, m->bytes.capacity() * 2));
      m->bytes.resize(std::size_t(end));
    }
  } catch (const std::bad_alloc&) {
    if (m->error.empty()) m->error = std::string(kOutOfMemory);
    return -1;
  }
  std::memcpy(m->bytes.data() + m->pos, buf, std::size_t(n));
  m->pos = end;
  return n;
}

toff_t mem_seek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<MemOut*>(h);
  const auto target = tiff_client::seek_target(m->pos, m->bytes.size(), off, whence);
  if (!target) return toff_t(-1);
  m->pos = *target;  // past the end is fine: the next write fills the gap with zeros
  return m->pos;
}

toff_t mem_size(thandle_t h) { return static_cast<MemOut*>(h)->bytes.size(); }

class TiffWriter {
 public:
  explicit TiffWriter(std::size_t capacity) { out_.bytes.reserve(capacity); }
  ~TiffWriter() {
    if (tif_) TIFFClose(tif_);
  }

  // Starts the writer, or refuses with the reason.
  Status open() {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (!opts) return fail(std::string(kOutOfMemory));
    TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_client::keep_first_error, &out_.error);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_client::ignore_warning, nullptr);
    tif_ = TIFFClientOpenExt("memory", "wl", &out_, mem_read, mem_write, mem_seek, tiff_client::no_close, mem_size,
                             tiff_client::no_map, tiff_client::no_unmap, opts);
    TIFFOpenOptionsFree(opts);
    if (!tif_) return fail(out_.error.empty() ? std::string(kTiffOpenFailed) : out_.error);
    return {};
  }

  // One page of w x h RGBA8, or libtiff's reason.
  Status page(uint32_t w, uint32_t h, const uint8_t* rgba) {
    const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    bool ok = TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, w) && TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, h) &&
              TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, 4) &&
              TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
              TIFFSetField(tif_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tif_, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
              TIFFSetField(tif_, TIFFTAG_EXTRASAMPLES, 1, extra) &&
              TIFFSetField(tif_, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    if (ok) {
      const uint32_t rows_per_strip = std::min(h, TIFFDefaultStripSize(tif_, 0));
      ok = TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
      const std::size_t stride = std::size_t(w) * 4;
      for (uint32_t row = 0, strip = 0; ok && row < h; row += rows_per_strip, ++strip) {
        const uint32_t rows = std::min(rows_per_strip, h - row);
        const tmsize_t size = tmsize_t(stride * rows);
        ok = TIFFWriteEncodedStrip(tif_, strip, const_cast<uint8_t*>(rgba + std::size_t(row) * stride), size) ==
             size;
      }
    }
    if (ok) ok = TIFFWriteDirectory(tif_) == 1;
    if (!ok) return fail(out_.error.empty() ? std::string(kTiffUnknown) : out_.error);
    return {};
  }

  // Closes the file and hands the bytes over, or the reason.
  BytesResult finish() {
    TIFFClose(tif_);
    tif_ = nullptr;
    if (!out_.error.empty()) return fail(out_.error);
    return std::move(out_.bytes);
  }

 private:
  MemOut out_;
  TIFF* tif_ = nullptr;
};

// Opens a writer, lets `add_pages` write the pages through the page
// function it is given, and finishes. A page that libtiff refuses, and a
// failure to finish, are reported with `page_message`; an error `add_pages`
// returns itself is passed on as it is.
template <class AddPages>
BytesResult write_tiff(std::size_t capacity, std::string_view page_message, AddPages&& add_pages) {
  try {
    TiffWriter writer(capacity);
    if (const Status st = writer.open(); !st.ok()) {
      return fail(fill(kTiffEncoderInit, {st.error()}));
    }
    const auto page = [&](uint32_t w, uint32_t h, const uint8_t* rgba) -> Status {
      if (const Status st = writer.page(w, h, rgba); !st.ok()) {
        return fail(fill(page_message, {st.error()}));
      }
      return {};
    };
    QUIBA_TRY_STATUS(add_pages(page));
    BytesResult bytes = writer.finish();
    if (!bytes.ok()) return fail(fill(page_message, {bytes.error()}));
    return bytes;
  } catch (const std::bad_alloc&) {
    return fail(std::string(kOutOfMemory));
  }
}

}  // namespace

BytesResult encode_tiff(const Animation& anim) {
  if (const std::string_view why = unwritable_reason(anim); !why.empty()) {
    return fail(std::string(why));
  }
  const uint32_t cw = anim.width();
  const uint32_t ch = anim.height();
  return write_tiff(kTiffInitialCapacity, kTiffWritePage, [&](const auto& page) -> Status {
    for (const AnimationFrame& frame : anim.frames()) {
      BytesResult canvas = materialise_frame_canvas(frame, cw, ch);
      if (!canvas.ok()) return std::move(canvas).take_error();
      QUIBA_TRY_STATUS(page(cw, ch, canvas->data()));
    }
    return {};
  });
}

BytesResult encode_single_tiff(uint32_t w, uint32_t h, std::span<const uint8_t> rgba8) {
  if (w == 0 || h == 0) {
    return fail(std::string(kImageZeroDimension));
  }
  const uint64_t expected = uint64_t(w) * h * 4;
  if (rgba8.size() != expected) {
    return fail(fill(kTiffRgbaLength, {std::to_string(rgba8.size()), std::to_string(w), std::to_string(h),
                                     std::to_string(expected)}));
  }
  return write_tiff(rgba8.size() + kSingleExtra, kTiffWriteImage,
                    [&](const auto& page) { return page(w, h, rgba8.data()); });
}

}  // namespace ops::animation
