// TIFF through libtiff, read from memory and converted by libtiff's RGBA
// interface to 8-bit RGB (alpha dropped), band by band so that memory grows
// with the rows that really decode.
#include <tiffio.h>

#include <algorithm>
#include <cstring>

#include "ops/codecs/codec.h"
#include "ops/codecs/tiff_client.h"

namespace ops::codec {
namespace {

// In-memory source for the libtiff callbacks. pos is the cursor that mem_read and mem_seek share,
// and error receives the text the error handler set on the open options keeps.
struct MemFile {
  const uint8_t* data;
  toff_t size;
  toff_t pos;
  std::string error;
};

// Copies only what remains after pos. A non-positive request, or a cursor at or past the end,
// returns 0 and leaves pos unchanged. Example: size 100, pos 90, n 32 copies 10 bytes and leaves
// pos at 100.
tmsize_t mem_read(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<MemFile*>(h);
  if (n <= 0 || f->pos >= f->size) return 0;
  toff_t k = std::min<toff_t>(toff_t(n), f->size - f->pos);
  std::memcpy(buf, f->data + f->pos, size_t(k));
  f->pos += k;
  return tmsize_t(k);
}
// The file is opened read-only, so any write reports zero bytes.
tmsize_t mem_write(thandle_t, void*, tmsize_t) { return 0; }
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemFile*>(h);
  // seek_target turns whence and off into an absolute position; when it yields none, -1 is
  // returned and pos stays where it was.
  const auto target = tiff_client::seek_target(f->pos, f->size, off, whence);
  if (!target) return toff_t(-1);
  f->pos = *target;
  return f->pos;
}
toff_t mem_size(thandle_t h) { return static_cast<MemFile*>(h)->size; }

}  // namespace

// size is called once, with dimensions that already passed check_dimensions; returning false ends
// with success and no band calls. band receives the first row, the row count and rows*w*3 RGB
// bytes; the buffer is reused, so it is valid only during the call.
quiba::Status decode_tiff_rgb8_bands(Bytes data, const std::function<bool(uint32_t, uint32_t)>& size,
                                     const std::function<void(uint32_t, uint32_t, const uint8_t*)>& band) {
  if (data.size() < 8) {
    return quiba::fail("truncated TIFF header");
  }
  MemFile mf{data.data(), toff_t(data.size()), 0, {}};
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_client::keep_first_error, &mf.error);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_client::ignore_warning, nullptr);
  // Caps any single libtiff allocation at 512 << 20 = 536870912 bytes.
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(512) << 20);
  TIFF* tif = TIFFClientOpenExt("memory", "rm", &mf, mem_read, mem_write, mem_seek, tiff_client::no_close,
                                mem_size, tiff_client::no_map, tiff_client::no_unmap, opts);
  TIFFOpenOptionsFree(opts);
  if (!tif) {
    return quiba::fail(mf.error.empty() ? "not a readable TIFF file" : mf.error);
  }
  // The RGBA interface premultiplies unassociated alpha; since the alpha is
  // dropped here, read such samples as they are stored instead.
  {
    uint16_t n = 0;
    uint16_t* info = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &n, &info) && n > 0 && info) {
      // A copy is edited, so the array libtiff returned is never written through.
      std::vector<uint16_t> kinds(info, info + n);
      bool changed = false;
      for (uint16_t& k : kinds)
        if (k == EXTRASAMPLE_UNASSALPHA) {
          k = EXTRASAMPLE_ASSOCALPHA;
          changed = true;
        }
      if (changed) TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, n, kinds.data());
    }
  }
  char emsg[1024] = {0};
  TIFFRGBAImage img;
  if (!TIFFRGBAImageOK(tif, emsg) || !TIFFRGBAImageBegin(&img, tif, 1, emsg)) {
        TIFFClose(tif);
    return quiba::fail(emsg[0] ? emsg : (mf.error.empty() ? "unsupported TIFF layout" : mf.error));
  }
  const uint32_t w = img.width, h = img.height;
  if (std::string e = check_dimensions(w, h); !e.empty()) {
    TIFFRGBAImageEnd(&img);
    TIFFClose(tif);
    return quiba::fail(e);
  }
  // The empty Status is success: the caller asked for the size only.
  if (!size(w, h)) {
    TIFFRGBAImageEnd(&img);
    TIFFClose(tif);
    return {};
  }
  // Bands come out top row first, whatever orientation the file stores.
  img.req_orientation = ORIENTATION_TOPLEFT;
  // Sizes each band to about 2^22 pixels, capped at h and never below 1. Example: w = 1000 gives
  // 4194304 / 1000 + 1 = 4195 rows; w = 5000 gives 839.
  const uint32_t rows_per_band = std::max<uint32_t>(1, std::min<uint32_t>(h, uint32_t((uint64_t(1) << 22) / w + 1)));
  std::vector<uint32_t> raster;
  std::vector<uint8_t> rgb;
  bool ok = true;
  for (uint32_t y = 0; y < h && ok; y += rows_per_band) {
    const uint32_t rows = std::min(rows_per_band, h - y);
    raster.assign(size_t(w) * rows, 0);
    // row_offset selects where TIFFRGBAImageGet starts; the band's raster holds only its own rows.
    img.row_offset = int(y);
    img.col_offset = 0;
    if (!TIFFRGBAImageGet(&img, raster.data(), w, rows)) {
      ok = false;
      break;
    }
    rgb.resize(size_t(w) * rows * 3);
    // Each packed raster word is split into R, G and B bytes; the alpha byte is dropped.
    for (size_t i = 0; i < size_t(w) * rows; ++i) {
      rgb[i * 3] = uint8_t(TIFFGetR(raster[i]));
      rgb[i * 3 + 1] = uint8_t(TIFFGetG(raster[i]));
      rgb[i * 3 + 2] = uint8_t(TIFFGetB(raster[i]));
    }
    band(y, rows, rgb.data());
  }
  TIFFRGBAImageEnd(&img);
  TIFFClose(tif);
  if (!ok) {
    return quiba::fail(mf.error.empty() ? "TIFF image data could not be read" : mf.error);
  }
  return {};
}

DecodeResult decode_tiff_rgb8(Bytes data) {
  Samples s;
  QUIBA_TRY_STATUS(decode_tiff_rgb8_bands(
      data,
      [&s](uint32_t w, uint32_t h) {
        s.width = w;
        s.height = h;
        return true;
      },
      [&s](uint32_t, uint32_t rows, const uint8_t* rgb) {
        s.s8.insert(s.s8.end(), rgb, rgb + size_t(s.width) * rows * 3);
      }));
  s.channels = 3;
  s.bits = 8;
  return s;
}

}  // namespace ops::codec
