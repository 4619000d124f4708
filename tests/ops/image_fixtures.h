/*
 * Builds encoded PNG, GIF, WebP, TIFF and JPEG bytes in memory with zlib, giflib, libwebp, libtiff
 * and libjpeg, so tests can feed known inputs to the decoders. PNG is put together chunk by chunk:
 * signature, IHDR, optional extra chunks, one zlib-compressed IDAT and IEND, each chunk carrying
 * its CRC. TIFF goes through a file on disk, which is read back and deleted. with_exif can splice
 * an EXIF segment into a JPEG from make_jpeg. TempDir gives a test a scratch folder that its
 * destructor deletes.
 */
#pragma once
// Encoded test images made directly with the format libraries (or by hand),
// independent of the decoders under test.
#include <gif_lib.h>
#include <jpeglib.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fixtures {

using Bytes = std::vector<uint8_t>;

// Writes the most significant byte first, as PNG lengths and CRCs require. For example, 13 becomes
// 00 00 00 0D.
inline void put_be32(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v >> 24));
  b.push_back(uint8_t(v >> 16));
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}

// One PNG chunk with its CRC.
inline void png_chunk(Bytes& out, const char* type, const Bytes& data) {
  // The length counts only the data, while the CRC below covers the four type bytes plus the data.
  put_be32(out, uint32_t(data.size()));
  Bytes td(type, type + 4);
  td.insert(td.end(), data.begin(), data.end());
  out.insert(out.end(), td.begin(), td.end());
  put_be32(out, uint32_t(crc32(0, td.data(), uInt(td.size()))));
}

inline Bytes zlib_compress(const Bytes& raw) {
  // compressBound gives the worst-case size. compress2 then sets n to the real length, which the
  // resize trims to.
  uLongf n = compressBound(uLong(raw.size()));
  Bytes z(n);
  compress2(z.data(), &n, raw.data(), uLong(raw.size()), 9);
  z.resize(n);
  return z;
}

inline Bytes png_signature() { return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}; }

inline Bytes ihdr(uint32_t w, uint32_t h, uint8_t depth, uint8_t color) {
  Bytes d;
  put_be32(d, w);
  put_be32(d, h);
  // Bit depth and colour type, then compression, filter and interlace methods, all 0.
  d.insert(d.end(), {depth, color, 0, 0, 0});
  return d;
}

// A PNG from packed sample bytes (rows already in PNG layout, big-endian for
// 16 bits), filter type 0 on every row. Extra chunks go before IDAT.
inline Bytes make_png(uint32_t w, uint32_t h, uint8_t depth, uint8_t color, const Bytes& packed_rows,
                      const std::vector<std::pair<std::string, Bytes>>& extra = {}) {
  // Bytes per row come from the total divided by h, so h must be nonzero and the rows equal in
  // length.
  const size_t row = packed_rows.size() / h;
  Bytes raw;
  for (uint32_t y = 0; y < h; ++y) {
    // Filter type byte 0 precedes each row's samples.
    raw.push_back(0);
    raw.insert(raw.end(), packed_rows.begin() + y * row, packed_rows.begin() + (y + 1) * row);
  }
  Bytes out = png_signature();
  png_chunk(out, "IHDR", ihdr(w, h, depth, color));
  for (auto& [type, data] : extra) png_chunk(out, type.c_str(), data);
  png_chunk(out, "IDAT", zlib_compress(raw));
  png_chunk(out, "IEND", {});
  return out;
}

// RGBA 8-bit frame of w x h with a palette built from distinct colours.
inline Bytes make_gif(int w, int h, const std::vector<uint8_t>& indices, const std::vector<GifColorType>& colors,
                      int transparent = -1, int screen_w = 0, int screen_h = 0, int left = 0, int top = 0) {
  struct Sink {
    Bytes out;
  } sink;
  // A captureless lambda converts to the plain function pointer EGifOpen expects. It appends each
  // block to the Sink passed as user data and returns n to report all bytes written.
  auto write = [](GifFileType* g, const GifByteType* d, int n) -> int {
    static_cast<Sink*>(g->UserData)->out.insert(static_cast<Sink*>(g->UserData)->out.end(), d, d + n);
    return n;
  };
  int err = 0;
  GifFileType* g = EGifOpen(&sink, write, &err);
  // The palette size is rounded up to a power of two, at least 2, as GIF colour tables require.
  // For example, 5 colours become 8, and the resize pads the extra entries with zeroed colours.
  int size = 2;
  while (size < int(colors.size())) size *= 2;
  std::vector<GifColorType> pal(colors);
  pal.resize(size_t(size));
  ColorMapObject* map = GifMakeMapObject(size, pal.data());
  // Writes a GIF89 header, the version that carries the graphics control extension used for
  // transparency.
  EGifSetGifVersion(g, true);
  // A screen size of 0 falls back to the frame size. The colour resolution is 8 and the background
  // index is 0.
  EGifPutScreenDesc(g, screen_w ? screen_w : w, screen_h ? screen_h : h, 8, 0, map);
  if (transparent >= 0) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.TransparentColor = transparent;
    GifByteType ext[4];
    size_t n = EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, int(n), ext);
  }
  // The frame sits at left, top, is not interlaced and uses no local colour map.
  EGifPutImageDesc(g, left, top, w, h, false, nullptr);
  std::vector<GifPixelType> line(static_cast<size_t>(w), 0);
  for (int y = 0; y < h; ++y) {
    // The indices are row-major, w per row.
    for (int x = 0; x < w; ++x) line[size_t(x)] = indices[size_t(y * w + x)];
    EGifPutLine(g, line.data(), w);
  }
  EGifCloseFile(g, &err);
  GifFreeMapObject(map);
  return sink.out;
}

inline Bytes make_webp(int w, int h, const Bytes& rgba, bool lossless, float quality = 90) {
  uint8_t* out = nullptr;
  // The stride is w * 4 bytes. The encoder allocates out, which is copied into the result and
  // released with WebPFree.
  size_t n = lossless ? WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &out)
                      : WebPEncodeRGBA(rgba.data(), w, h, w * 4, quality, &out);
  Bytes b(out, out + n);
  WebPFree(out);
  return b;
}

inline Bytes read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this from parsing as a function
  // declaration.
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_all(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// An RGBA 8-bit TIFF (extra sample: unassociated alpha), one strip.
inline Bytes make_tiff_rgba(const std::string& tmp_path, uint32_t w, uint32_t h, const Bytes& rgba) {
  TIFF* t = TIFFOpen(tmp_path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
  // The fourth sample is declared as unassociated alpha, so the colour is stored without
  // multiplying by alpha.
  uint16_t extra = EXTRASAMPLE_UNASSALPHA;
  TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  // A rows-per-strip value of h keeps the whole image in one strip.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
  for (uint32_t y = 0; y < h; ++y)
    TIFFWriteScanline(t, const_cast<uint8_t*>(rgba.data() + size_t(y) * w * 4), y, 0);
  TIFFClose(t);
  Bytes b = read_all(tmp_path);
  std::filesystem::remove(tmp_path);
  return b;
}

// A scratch folder for one test, removed afterwards.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable array.
    char tmpl[] = "/tmp/quiba-ops-io-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path, ec);
  }
  std::string file(const std::string& name) const { return (path / name).string(); }
};

// A JPEG written straight through libjpeg from interleaved samples in `space`
// (grey: one component, RGB: three, CMYK: four, stored with the Adobe marker
// and so read as inverted unless `adobe` is false).
inline Bytes make_jpeg(uint32_t w, uint32_t h, J_COLOR_SPACE space, const Bytes& samples, int quality,
                       bool adobe = true) {
  // One component for grey, four for CMYK, three for anything else.
  const int comps = space == JCS_GRAYSCALE ? 1 : space == JCS_CMYK ? 4 : 3;
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &mem, &size);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = comps;
  cinfo.in_color_space = space;
  jpeg_set_defaults(&cinfo);
  // jpeg_set_defaults turns the Adobe marker on for CMYK, so it has to be switched off afterwards.
  if (!adobe) cinfo.write_Adobe_marker = FALSE;
  // The TRUE keeps the quantisation tables within baseline 8-bit limits.
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < h) {
    // jpeg_write_scanlines advances next_scanline, so each pass writes the row w * comps bytes
    // further on.
    JSAMPROW row = const_cast<JSAMPROW>(samples.data() + size_t(cinfo.next_scanline) * w * comps);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes out(mem, mem + size);
  // jpeg_mem_dest allocated the buffer, so it is released with free once copied.
  std::free(mem);
  return out;
}

// The JPEG with an APP1 EXIF segment holding `tiff_block` right after its
// start marker.
inline Bytes with_exif(Bytes jpeg, const Bytes& tiff_block) {
  // The segment length counts its own two bytes and the six bytes of "Exif\0\0" as well as the
  // block. For example, a 100-byte block gives 108, written as 0x00 0x6C.
  const size_t len = tiff_block.size() + 8;
  Bytes app1 = {0xFF, 0xE1, uint8_t(len >> 8), uint8_t(len), 'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), tiff_block.begin(), tiff_block.end());
  // Offset 2 is just past the start-of-image marker, so APP1 becomes the first segment.
  jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
  return jpeg;
}

}  // namespace fixtures
