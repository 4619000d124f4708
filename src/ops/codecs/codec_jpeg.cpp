// JPEG through libjpeg(-turbo). Errors arrive through longjmp, so the
// functions that call the library keep only plain data between setjmp and
// the calls; owned buffers live in the caller's state.
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <deque>
#include <mutex>
#include <string_view>

#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include "base/bytes.h"
#include "base/memory.h"
#include "base/parallel.h"
#include "ops/codecs/codec.h"

namespace ops::codec {
namespace {

struct ErrorMgr {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX + 1] = {0};
};

void on_error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorMgr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  longjmp(err->jump, 1);
}

// A premature end of data would otherwise be papered over with grey rows:
// it is a truncated file and refused. Other warnings (stray bytes between
// markers and the like) are tolerated as every common viewer does.
void on_emit_message(j_common_ptr cinfo, int level) {
  if (level == -1 && cinfo->err->msg_code == JWRN_JPEG_EOF) on_error_exit(cinfo);
}

// Runs f, a run of libjpeg calls, with the library's error exit landing
// here: false (the message in err) when it was taken. Every call that may
// fail outside run_jpeg goes through this, so that the jump never leaves the
// thread or the frame it was armed in; f keeps no objects with destructors
// alive across the calls.
template <class F>
[[gnu::noinline]] bool guarded(ErrorMgr& err, F&& f) {
  if (setjmp(err.jump)) return false;
  f();
  return true;
}

// One row of CMYK (Adobe's inverted form when `inverted`) as 8-bit RGB; dst
// may be src itself, each pixel is read before its three values are written.
void cmyk_to_rgb(const uint8_t* src, uint8_t* dst, uint32_t w, bool inverted) {
  for (uint32_t x = 0; x < w; ++x) {
    unsigned c = src[4 * x], m = src[4 * x + 1], yy = src[4 * x + 2], k = src[4 * x + 3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      yy = 255 - yy;
      k = 255 - k;
    }
    dst[3 * x] = uint8_t(c * k / 255);
    dst[3 * x + 1] = uint8_t(m * k / 255);
    dst[3 * x + 2] = uint8_t(yy * k / 255);
  }
}

// The Orientation (1..8) in the first directory of an APP1 EXIF block; 1 when
// there is none or it says something else.
int orientation_of(jpeg_decompress_struct& cinfo) {
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
    if (m->marker != JPEG_APP0 + 1) continue;
    const quiba::ByteView app(m->data, m->data_length);
    if (!app.starts_with(0, std::string_view("Exif\0\0", 6))) continue;
    return exif_orientation(app.from(6).span());
  }
  return 1;
}

enum class Mode { Pixels, Rgb8, Header };

struct JpegJob {
  Bytes data;
  Mode mode = Mode::Pixels;
  Samples* out = nullptr;
  Header* header = nullptr;
  int orientation = 1;
  std::vector<uint8_t>* cmyk_row = nullptr;
  std::string* error = nullptr;
  uint8_t* icc = nullptr;  // malloc'ed by libjpeg; freed by the caller
  unsigned icc_len = 0;
};

// Everything before the pixels: the header, the orientation, the checks and
// the output colour space the mode asks for. False with *job.error set when
// the file is refused; the caller destroys cinfo either way. Runs with the
// caller's error exit armed.
bool prepare(jpeg_decompress_struct& cinfo, JpegJob& job) {
  jpeg_create_decompress(&cinfo);
  // Whole-image buffers (progressive files) may not exceed what a file of this
  // size can plausibly describe; beyond it the library fails instead of
  // allocating.
  cinfo.mem->max_memory_to_use = long(64L << 20) + long(std::min<size_t>(job.data.size(), 1u << 20)) * 2048L;
  jpeg_mem_src(&cinfo, job.data.data(), static_cast<unsigned long>(job.data.size()));
  if (job.mode == Mode::Header) jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
  else jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  if (job.mode != Mode::Header) job.orientation = orientation_of(cinfo);
  {
    std::string dim = check_dimensions(cinfo.image_width, cinfo.image_height);
    if (!dim.empty()) {
      *job.error = dim;
      return false;
    }
  }
  // A header may declare far more than the data can fill; the decoder would
  // make up the missing rows. Such a file is cut short: refuse it as one
  // before anything is allocated for its rows.
  if (job.mode != Mode::Header &&
      !plausible_size(cinfo.image_width, cinfo.image_height, job.data.size(), kJpegPixelsPerByte))
    WARNMS(&cinfo, JWRN_JPEG_EOF);
  const int comps = cinfo.num_components;
  if (job.mode == Mode::Header) {
    job.header->format = Format::Jpeg;
    job.header->width = cinfo.image_width;
    job.header->height = cinfo.image_height;
    job.header->channels = uint8_t(comps == 1 ? 1 : 3);
    job.header->bits = 8;
    jpeg_read_icc_profile(&cinfo, &job.icc, &job.icc_len);
    return true;
  }
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  if (job.mode == Mode::Rgb8 && comps != 1 && comps != 3) {
    *job.error = "unsupported number of color components: " + std::to_string(comps);
    return false;
  }
  if (comps == 1) {
    cinfo.out_color_space = job.mode == Mode::Rgb8 ? JCS_RGB : JCS_GRAYSCALE;
  } else if (cmyk && job.mode == Mode::Pixels) {
    cinfo.out_color_space = JCS_CMYK;
  } else if (comps == 3) {
    cinfo.out_color_space = JCS_RGB;
  } else {
    *job.error = "unsupported number of color components: " + std::to_string(comps);
    return false;
  }
  return true;
}

void arm(jpeg_decompress_struct& cinfo, ErrorMgr& err) {
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error_exit;
  err.pub.emit_message = on_emit_message;
}

bool run_jpeg(JpegJob& job, ErrorMgr& err) {
  jpeg_decompress_struct cinfo;
  arm(cinfo, err);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    *job.error = err.message[0] ? err.message : "jpeg decoding failed";
    return false;
  }
  if (!prepare(cinfo, job) || job.mode == Mode::Header) {
    jpeg_destroy_decompress(&cinfo);
    return job.error->empty();
  }
  jpeg_start_decompress(&cinfo);
  const uint32_t w = cinfo.output_width, h = cinfo.output_height;
  const int in_ch = cinfo.output_components;
  const int out_ch = in_ch == 4 ? 3 : in_ch;
  Samples& s = *job.out;
  s.width = w;
  s.height = h;
  s.channels = uint8_t(out_ch);
  s.bits = 8;
  const size_t out_row = size_t(w) * out_ch;
  job.cmyk_row->resize(size_t(w) * in_ch);
  const bool inverted = cinfo.saw_Adobe_marker;
  while (cinfo.output_scanline < h) {
    // Grow with the rows really decoded, not with the declared height.
    const size_t y = cinfo.output_scanline;
    s.s8.resize((y + 1) * out_row);
    JSAMPROW row = in_ch == 4 ? job.cmyk_row->data() : s.s8.data() + y * out_row;
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) ERREXIT(&cinfo, JERR_INPUT_EOF);
    if (in_ch == 4) cmyk_to_rgb(job.cmyk_row->data(), s.s8.data() + y * out_row, w, inverted);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// ---- bands of rows ----
//
// The float decoder and the row encoder move the image through libjpeg a band
// of rows at a time: the library works on one band while the pool converts
// the bands around it, so the conversion costs no time of its own and no
// full-size 8-bit copy of the image is ever made.

// One iMCU row of 4:2:0 data, the unit the library works in anyway.
constexpr uint32_t kBandRows = 16;

struct Band {
  uint8_t* rows = nullptr;  // kBandRows rows of samples, in a block its owner keeps
  uint32_t y0 = 0;
  uint32_t count = 0;
  bool pooled = false;  // one of a pipeline's Bands, given back after use
};

// The bands a pipeline passes along, at most one per token in flight: the
// serial stage takes one, the last stage gives it back.
class Bands {
 public:
  Bands(size_t count, size_t bytes) : block_(count * bytes), bands_(count) {
    if (!block_.data()) return;
    for (size_t i = 0; i < count; ++i) {
      bands_[i].rows = block_.data() + i * bytes;
      bands_[i].pooled = true;
      free_.push_back(&bands_[i]);
    }
  }
  bool ok() const { return block_.data() != nullptr; }
  size_t size() const { return bands_.size(); }
  Band* take() {
    const std::lock_guard<std::mutex> g(lock_);
    Band* b = free_.back();
    free_.pop_back();
    return b;
  }
  void give(Band* b) {
    const std::lock_guard<std::mutex> g(lock_);
    free_.push_back(b);
  }

 private:
  quiba::LazyBytes block_;
  std::vector<Band> bands_;
  std::vector<Band*> free_;
  std::mutex lock_;
};

// Bands decoded before there is anywhere to convert them to. Room for all of
// the image is reserved; only what is decoded meanwhile is ever committed.
class EarlyBands {
 public:
  EarlyBands(size_t bytes, size_t most) : bytes_(bytes), block_(uint64_t(bytes) * most) {}
  bool ok() const { return block_.data() != nullptr; }
  Band& add() {
    Band& b = bands_.emplace_back();
    b.rows = block_.data() + (bands_.size() - 1) * bytes_;
    return b;
  }
  size_t size() const { return bands_.size(); }
  Band* at(size_t i) { return &bands_[i]; }

 private:
  size_t bytes_;
  quiba::LazyBytes block_;
  std::deque<Band> bands_;
};

// Enough bands in flight to keep the library busy while the others convert.
size_t bands_in_flight(uint32_t height) {
  const size_t want = size_t(std::max(2, 2 * tbb::this_task_arena::max_concurrency()));
  return std::min(want, size_t(height + kBandRows - 1) / kBandRows);
}

// Decodes the next rows, up to a band's worth, into b.
bool read_band(jpeg_decompress_struct& cinfo, ErrorMgr& err, Band& b, size_t row_bytes) {
  JSAMPROW rows[kBandRows];
  for (uint32_t i = 0; i < kBandRows; ++i) rows[i] = b.rows + i * row_bytes;
  b.y0 = cinfo.output_scanline;
  b.count = 0;
  const uint32_t want = std::min(kBandRows, cinfo.output_height - cinfo.output_scanline);
  return guarded(err, [&] {
    while (b.count < want) {
      const JDIMENSION n = jpeg_read_scanlines(&cinfo, rows + b.count, want - b.count);
      if (n == 0) ERREXIT(&cinfo, JERR_INPUT_EOF);
      b.count += n;
    }
  });
}

// The float decoder takes the whole float image before the first row
// arrives. A file declaring more pixels than this per byte of data (still
// plausible: a flat area, or a damaged file) decodes through the growing
// 8-bit samples instead, so that a file cut short costs memory only for the
// rows it really holds.
constexpr uint64_t kStreamPixelsPerByte = 64;

DecodeResult decode_mode(Bytes data, Mode mode) {
  Samples got;
  if (data.size() < 3 || data[0] != 0xFF || data[1] != 0xD8) {
    return quiba::fail("not a JPEG file");
  }
  ErrorMgr err;
  std::vector<uint8_t> scratch;
  JpegJob job;
  job.data = data;
  job.mode = mode;
  job.out = &got;
  job.cmyk_row = &scratch;
  std::string error;
  job.error = &error;
  if (!run_jpeg(job, err)) return quiba::fail(error.empty() ? "jpeg decoding failed" : error);
  // Photographs come out upright: every save writes Orientation 1.
  apply_orientation(got, job.orientation);
  return got;
}

}  // namespace

DecodeResult decode_jpeg(Bytes data) { return decode_mode(data, Mode::Pixels); }
DecodeResult decode_jpeg_rgb8(Bytes data) { return decode_mode(data, Mode::Rgb8); }

quiba::Result<RgbaFloatImage> decode_jpeg_float(Bytes data, bool rgb_reader) {
  const Mode mode = rgb_reader ? Mode::Rgb8 : Mode::Pixels;
  if (data.size() < 3 || data[0] != 0xFF || data[1] != 0xD8) return quiba::fail("not a JPEG file");
  ErrorMgr err;
  std::string error;
  JpegJob job;
  job.data = data;
  job.mode = mode;
  job.error = &error;
  jpeg_decompress_struct cinfo;
  arm(cinfo, err);
  bool ready = false;
  if (!guarded(err, [&] { ready = prepare(cinfo, job); }) || !ready) {
    jpeg_destroy_decompress(&cinfo);
    if (error.empty()) error = err.message[0] ? err.message : "jpeg decoding failed";
    return quiba::fail(error);
  }
  if (!plausible_size(cinfo.image_width, cinfo.image_height, data.size(), kStreamPixelsPerByte)) {
    jpeg_destroy_decompress(&cinfo);
    DecodeResult d = decode_mode(data, mode);
    if (!d.ok()) return quiba::fail(d.error());
    return to_float(*d);
  }
  if (!guarded(err, [&] { jpeg_start_decompress(&cinfo); })) {
    jpeg_destroy_decompress(&cinfo);
    return quiba::fail(err.message[0] ? err.message : "jpeg decoding failed");
  }
  const uint32_t w = cinfo.output_width, h = cinfo.output_height;
  const int in_ch = cinfo.output_components;
  const bool inverted = cinfo.saw_Adobe_marker;
  const int o = job.orientation;
  const bool swap = o >= 5 && o <= 8;
  const uint32_t ow = swap ? h : w, oh = swap ? w : h;
  const size_t row_bytes = size_t(w) * in_ch;
  // The float image is taken (its pages cleared on the pool) while the
  // library already decodes the first bands, which wait as 8-bit rows until
  // the image stands.
  std::optional<std::vector<float>> values;
  std::atomic<bool> taken{false};
  EarlyBands early(row_bytes * kBandRows, (h + kBandRows - 1) / kBandRows);
  bool failed = false;
  quiba::pool::invoke(
      [&] {
        values = quiba::try_float_buffer(uint64_t(ow) * oh * 4);
        taken.store(true);
      },
      [&] {
        while (early.ok() && !taken.load() && cinfo.output_scanline < h) {
          if (!read_band(cinfo, err, early.add(), row_bytes)) {
            failed = true;
            return;
          }
        }
      });
  Bands bands(bands_in_flight(h), row_bytes * kBandRows);
  if (failed || !values || !bands.ok()) {
    jpeg_destroy_decompress(&cinfo);
    if (failed) return quiba::fail(err.message[0] ? err.message : "jpeg decoding failed");
    return quiba::fail("not enough memory for a " + std::to_string(ow) + "x" + std::to_string(oh) + " image");
  }
  RgbaFloatImage img(ow, oh, std::move(*values));
  size_t next_early = 0;
  // The float image as the samples' to_float would make it, each pixel
  // written where the orientation puts it upright.
  auto convert = [&](Band& b) {
    for (uint32_t r = 0; r < b.count; ++r) {
      uint8_t* src = b.rows + r * row_bytes;
      int ch = in_ch;
      if (in_ch == 4) {
        cmyk_to_rgb(src, src, w, inverted);
        ch = 3;
      }
      const size_t sy = b.y0 + r;
      for (uint32_t sx = 0; sx < w; ++sx) {
        const uint8_t* s = src + size_t(sx) * ch;
        size_t x = sx, y = sy;
        if (o != 1) upright_position(o, w, h, sx, sy, x, y);
        float* p = img.px(uint32_t(x), uint32_t(y));
        if (ch == 1) {
          p[0] = p[1] = p[2] = float(s[0]) / 255.0f;
        } else {
          p[0] = float(s[0]) / 255.0f;
          p[1] = float(s[1]) / 255.0f;
          p[2] = float(s[2]) / 255.0f;
        }
        p[3] = 1.0f;
      }
    }
  };
  tbb::parallel_pipeline(
      bands.size(),
      tbb::make_filter<void, Band*>(tbb::filter_mode::serial_in_order,
                                    [&](tbb::flow_control& fc) -> Band* {
                                      if (next_early < early.size()) return early.at(next_early++);
                                      if (failed || cinfo.output_scanline >= h) {
                                        fc.stop();
                                        return nullptr;
                                      }
                                      Band* b = bands.take();
                                      if (!read_band(cinfo, err, *b, row_bytes)) {
                                        failed = true;
                                        bands.give(b);
                                        fc.stop();
                                        return nullptr;
                                      }
                                      return b;
                                    }) &
          tbb::make_filter<Band*, void>(tbb::filter_mode::parallel, [&](Band* b) {
            convert(*b);
            if (b->pooled) bands.give(b);
          }));
  if (failed || !guarded(err, [&] { jpeg_finish_decompress(&cinfo); })) {
    jpeg_destroy_decompress(&cinfo);
    return quiba::fail(err.message[0] ? err.message : "jpeg decoding failed");
  }
  jpeg_destroy_decompress(&cinfo);
  return img;
}

std::optional<Header> read_jpeg_header(Bytes data) {
  if (data.size() < 3 || data[0] != 0xFF || data[1] != 0xD8) return std::nullopt;
  ErrorMgr err;
  std::string error;
  Header h;
  JpegJob job;
  job.data = data;
  job.mode = Mode::Header;
  job.header = &h;
  job.error = &error;
  bool ok = run_jpeg(job, err);
  if (job.icc) {
    if (ok) h.icc.assign(job.icc, job.icc + job.icc_len);
    std::free(job.icc);
  }
  if (!ok) return std::nullopt;
  return h;
}

// ---- encoding ----

namespace {

// Where the encoder writes: one growing block that the job owns, so that it
// is freed exactly once whichever way the encoding ends. (The library's own
// memory destination frees its earlier block when it grows and has the
// caller's pointer name the new one only when it finishes, so an encoding
// that fails after a growth, for want of memory, say, leaves the caller a
// pointer to freed memory and the live block lost.)
struct OutputBlock {
  jpeg_destination_mgr pub;
  unsigned char* data = nullptr;  // malloc'd; freed by the job's owner
  size_t capacity = 0;
  size_t used = 0;  // set when the encoding finishes
};

constexpr size_t kFirstOutputBlock = 64 * 1024;

void output_init(j_compress_ptr cinfo) {
  auto* out = reinterpret_cast<OutputBlock*>(cinfo->dest);
  out->data = static_cast<unsigned char*>(std::malloc(kFirstOutputBlock));
  if (!out->data) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
  out->capacity = kFirstOutputBlock;
  out->pub.next_output_byte = out->data;
  out->pub.free_in_buffer = out->capacity;
}

boolean output_grow(j_compress_ptr cinfo) {
  auto* out = reinterpret_cast<OutputBlock*>(cinfo->dest);
  const size_t bigger = out->capacity * 2;
  // realloc keeps the block as it was when it fails.
  auto* grown = static_cast<unsigned char*>(std::realloc(out->data, bigger));
  if (!grown) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
  out->data = grown;
  out->pub.next_output_byte = grown + out->capacity;
  out->pub.free_in_buffer = bigger - out->capacity;
  out->capacity = bigger;
  return TRUE;
}

void output_done(j_compress_ptr cinfo) {
  auto* out = reinterpret_cast<OutputBlock*>(cinfo->dest);
  out->used = out->capacity - out->pub.free_in_buffer;
}

struct EncodeJob {
  const uint8_t* rgb = nullptr;   // the whole image, or
  const RgbRows* rows = nullptr;  // its rows made on demand
  uint32_t w = 0, h = 0;
  int quality = 90;
  OutputBlock out;
};

// Hands the rows of one band to the library.
bool write_band(jpeg_compress_struct& cinfo, ErrorMgr& err, Band& b, size_t row_bytes) {
  JSAMPROW rows[kBandRows];
  for (uint32_t i = 0; i < b.count; ++i) rows[i] = b.rows + i * row_bytes;
  return guarded(err, [&] {
    for (uint32_t done = 0; done < b.count;) {
      const JDIMENSION n = jpeg_write_scanlines(&cinfo, rows + done, b.count - done);
      if (n == 0) ERREXIT(&cinfo, JERR_BUFFER_SIZE);
      done += n;
    }
  });
}

// The rows made band by band on the pool, a few bands ahead of the library,
// which takes them in order.
bool write_bands(jpeg_compress_struct& cinfo, ErrorMgr& err, const EncodeJob& job) {
  const size_t row_bytes = size_t(job.w) * 3;
  Bands bands(bands_in_flight(job.h), row_bytes * kBandRows);
  if (!bands.ok()) {
    std::strcpy(err.message, "out of memory");
    return false;
  }
  uint32_t next = 0;
  std::atomic<bool> failed{false};
  tbb::parallel_pipeline(
      bands.size(),
      tbb::make_filter<void, Band*>(tbb::filter_mode::serial_in_order,
                                    [&](tbb::flow_control& fc) -> Band* {
                                      if (next >= job.h || failed.load()) {
                                        fc.stop();
                                        return nullptr;
                                      }
                                      Band* b = bands.take();
                                      b->y0 = next;
                                      b->count = std::min(kBandRows, job.h - next);
                                      next += b->count;
                                      return b;
                                    }) &
          tbb::make_filter<Band*, Band*>(tbb::filter_mode::parallel,
                                         [&](Band* b) {
                                           (*job.rows)(b->y0, b->y0 + b->count, b->rows);
                                           return b;
                                         }) &
          tbb::make_filter<Band*, void>(tbb::filter_mode::serial_in_order, [&](Band* b) {
            if (!failed.load() && !write_band(cinfo, err, *b, row_bytes)) failed = true;
            bands.give(b);
          }));
  return !failed.load();
}

bool run_encode(EncodeJob& job, ErrorMgr& err, std::string& error) {
  jpeg_compress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error_exit;
  bool ok = guarded(err, [&] {
    jpeg_create_compress(&cinfo);
    job.out.pub.init_destination = output_init;
    job.out.pub.empty_output_buffer = output_grow;
    job.out.pub.term_destination = output_done;
    cinfo.dest = &job.out.pub;
    cinfo.image_width = job.w;
    cinfo.image_height = job.h;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, job.quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
  });
  if (ok && job.rgb) {
    ok = guarded(err, [&] {
      while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(job.rgb + size_t(cinfo.next_scanline) * job.w * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
      }
    });
  } else if (ok) {
    ok = write_bands(cinfo, err, job);
  }
  if (ok) ok = guarded(err, [&] { jpeg_finish_compress(&cinfo); });
  jpeg_destroy_compress(&cinfo);
  if (!ok) error = err.message[0] ? err.message : "jpeg encoding failed";
  return ok;
}

EncodeResult jpeg_encode(EncodeJob& job) {
  std::vector<uint8_t> got;
  if (job.w > 65500 || job.h > 65500) {
    return quiba::fail("image too large for JPEG (at most 65500 pixels per side)");
  }
  ErrorMgr err;
  std::string error;
  const bool encoded = run_encode(job, err, error);
  const std::unique_ptr<unsigned char, void (*)(void*)> block(job.out.data, &std::free);
  if (!encoded) return quiba::fail(error);
  got.assign(job.out.data, job.out.data + job.out.used);
  return got;
}

}  // namespace

EncodeResult encode_jpeg_rgb(const uint8_t* rgb, uint32_t width, uint32_t height, int quality) {
  EncodeJob job;
  job.rgb = rgb;
  job.w = width;
  job.h = height;
  job.quality = quality;
  return jpeg_encode(job);
}

EncodeResult encode_jpeg_rows(uint32_t width, uint32_t height, int quality, const RgbRows& rows) {
  EncodeJob job;
  job.rows = &rows;
  job.w = width;
  job.h = height;
  job.quality = quality;
  return jpeg_encode(job);
}

}  // namespace ops::codec
