// JPEG through libjpeg(-turbo). Errors arrive through longjmp, so the
// functions that call the library keep only plain data between setjmp and
// the calls; owned buffers live in the caller's state.
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/bytes.h"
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

bool run_jpeg(JpegJob& job, ErrorMgr& err) {
  jpeg_decompress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error_exit;
  err.pub.emit_message = on_emit_message;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    *job.error = err.message[0] ? err.message : "jpeg decoding failed";
    return false;
  }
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
      jpeg_destroy_decompress(&cinfo);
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
    jpeg_destroy_decompress(&cinfo);
    return true;
  }
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  if (job.mode == Mode::Rgb8 && comps != 1 && comps != 3) {
    *job.error = "unsupported number of color components: " + std::to_string(comps);
    jpeg_destroy_decompress(&cinfo);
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
    jpeg_destroy_decompress(&cinfo);
    return false;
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
    if (in_ch == 4) {
      uint8_t* dst = s.s8.data() + y * out_row;
      const uint8_t* src = job.cmyk_row->data();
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
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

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

struct EncodeJob {
  const uint8_t* rgb = nullptr;
  uint32_t w = 0, h = 0;
  int quality = 90;
  unsigned char* mem = nullptr;
  unsigned long mem_size = 0;
};

bool run_encode(EncodeJob& job, ErrorMgr& err, std::string& error) {
  jpeg_compress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error_exit;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    error = err.message[0] ? err.message : "jpeg encoding failed";
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &job.mem, &job.mem_size);
  cinfo.image_width = job.w;
  cinfo.image_height = job.h;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, job.quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(job.rgb + size_t(cinfo.next_scanline) * job.w * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

EncodeResult encode_jpeg_rgb(const uint8_t* rgb, uint32_t width, uint32_t height, int quality) {
  std::vector<uint8_t> got;
  if (width > 65500 || height > 65500) {
    return quiba::fail("image too large for JPEG (at most 65500 pixels per side)");
  }
  ErrorMgr err;
  EncodeJob job;
  job.rgb = rgb;
  job.w = width;
  job.h = height;
  job.quality = quality;
  std::string error;
  const bool encoded = run_encode(job, err, error);
  if (encoded) got.assign(job.mem, job.mem + job.mem_size);
  std::free(job.mem);
  if (!encoded) return quiba::fail(error);
  return got;
}

}  // namespace ops::codec
