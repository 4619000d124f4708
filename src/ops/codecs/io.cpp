/*
 * Reads images from files or byte buffers into float RGBA, and encodes float RGBA images to PNG,
 * JPEG, WebP or AVIF bytes and files. Decoding picks a route from the sniffed content or the
 * extension, calls a codec decoder, and converts the samples to floats; JPEG goes straight to
 * floats. Encoding goes from write_image_with_meta to encode_for_name (format from the options,
 * else the extension), then encode_image (size and depth checks, one encoder per format), then
 * apply_metadata when metadata is given. It also answers lighter questions about a source: its
 * declared size and its MIME type and format name, from magic bytes or from an extension.
 */
#include "ops/codecs/io.h"

#include <avif/avif.h>
#include <sys/stat.h>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "base/base64.h"
#include "base/file_write.h"
#include "base/parallel.h"
#include "base/saturate.h"
#include "base/utf8.h"
#include "ops/codecs/avif_decode.h"
#include "ops/codecs/codec.h"
#include "ops/meta/icc.h"
#include "ops/meta/icc_avif.h"
#include "ops/meta/save_mapper.h"

namespace ops::io {

namespace {

using codec::Format;

// Failure texts of the decoding entry points.
constexpr const char* kDecodeFailed = "decode failed: ";
constexpr const char* kFileDoesNotExist = "File does not exist: ";
constexpr const char* kCannotRead = "cannot read ";
constexpr const char* kImageReadError = "Image read error for ";
constexpr const char* kInvalidExtension = "File is does not have a valid extension: ";

// Failure texts of the encoders.
constexpr const char* kEmptyImage = "encode: empty image";
constexpr const char* kBitDepth16OnlyPng =
    "bitDepth 16 is only available for PNG — JPEG, WebP and AVIF store 8 bits per channel";
constexpr const char* kBitDepthInvalid = "bitDepth must be 8 or 16, got ";
constexpr const char* kWebpFailed = "webp encode failed";
constexpr const char* kAvifSizeMismatch = "avif: rgba buffer size mismatch";

DecodedImage fail(std::string text) { return quiba::fail(std::move(text)); }

// Dereferences d without checking; every caller tests ok() first.
DecodedImage from_samples(codec::DecodeResult&& d) { return codec::to_float(*d); }

// Folds only A to Z, so UTF-8 bytes pass through unchanged.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// The general decoder's choice of format for an extension it is told to use.
struct ExtensionChoice {
  Format format = Format::Unknown;
  std::string unsupported;  // reason when the extension names no decodable format
};

// Maps an extension to a decoder format, or to the message that refuses it. Only "tif" ever
// reaches the TIFF branch from read_image, because "tiff" is routed earlier; a missing extension
// gives the "could not be determined" text.
ExtensionChoice format_for_extension(const std::optional<std::string>& ext) {
  ExtensionChoice c;
  if (!ext) {
    c.unsupported = "The image format could not be determined";
    return c;
  }
  const std::string e = ascii_lower(*ext);
  if (e == "png") c.format = Format::Png;
  else if (e == "jpg" || e == "jpeg") c.format = Format::Jpeg;
  else if (e == "gif") c.format = Format::Gif;
  else if (e == "webp") c.format = Format::WebP;
  else if (e == "bmp") c.format = Format::Bmp;
  else if (e == "ico") c.format = Format::Ico;
  else if (e == "tif" || e == "tiff") c.unsupported = "The image format Tiff is not supported";
  else if (e == "avif") c.unsupported = "The image format Avif is not supported";
  else c.unsupported = "The file extension ." + *ext + " was not recognized as an image format";
  return c;
}

DecodedImage decode_avif(std::span<const uint8_t> bytes) { return avif_decode::decode(bytes); }

}  // namespace

// The AVIF brand is checked first and decoded through its own path. JPEG is decoded straight to
// floats with false as the flag, where read_image passes true. Everything else goes through
// decode_as and to_float, with errors prefixed by kDecodeFailed.
DecodedImage read_image_from_bytes(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return fail(kEmptyBufferError);
  if (codec::is_avif_brand(bytes)) return decode_avif(bytes);
  const Format f = codec::guess_format(bytes);
  if (f == Format::Jpeg) {
    DecodedImage j = codec::decode_jpeg_float(bytes, false);
    if (!j.ok()) return fail(kDecodeFailed + j.error());
    return j;
  }
  codec::DecodeResult d = codec::decode_as(f, bytes);
  if (!d.ok()) return fail(kDecodeFailed + d.error());
  return from_samples(std::move(d));
}

// Gives a message only for heads that decode_as refuses without reading: unknown or TIFF content.
// Heads shorter than 12 bytes, AVIF, and all other formats give nullopt. Example: a TIFF head
// yields "decode failed: " followed by decode_as's error.
std::optional<std::string> undecodable_head(std::span<const uint8_t> head) {
  if (head.size() < 12 || codec::is_avif_brand(head)) return std::nullopt;
  const Format f = codec::guess_format(head);
  if (f != Format::Unknown && f != Format::Tiff) return std::nullopt;
  // These two fail before looking at any data.
  return kDecodeFailed + codec::decode_as(f, {}).error();
}

// The MIME type comes from the sniffed format; formats outside the table give nullopt. TIFF is
// sized through the band decoder, stopped at its size callback. Other formats try their header
// reader first, and fall back to raw parsing for PNG and JPEG when that reader refuses.
std::optional<DeclaredSize> declared_size(std::span<const uint8_t> bytes) {
  const Format f = codec::guess_format(bytes);
  static constexpr std::pair<Format, const char*> kMime[] = {
      {Format::Png, "image/png"}, {Format::Jpeg, "image/jpeg"}, {Format::Gif, "image/gif"},
      {Format::WebP, "image/webp"}, {Format::Bmp, "image/bmp"}, {Format::Ico, "image/x-icon"},
      {Format::Tiff, "image/tiff"}};
  DeclaredSize out;
  for (const auto& [format, mime] : kMime)
    if (f == format) out.mime = mime;
  if (out.mime.empty()) return std::nullopt;
  if (f == Format::Tiff) {
    bool sized = false;
    const auto st = codec::decode_tiff_rgb8_bands(
        bytes,
        [&](uint32_t w, uint32_t h) {
          out.width = w;
          out.height = h;
          sized = true;
          return false;  // the size is all that is asked
        },
        [](uint32_t, uint32_t, const uint8_t*) {});
    // sized stays false when opening or checking fails before the callback runs.
    if (!st.ok() || !sized) return std::nullopt;
    return out;
  }
  if (const std::optional<codec::Header> h = codec::read_header_as(f, bytes)) {
    out.width = h->width;
    out.height = h->height;
    return out;
  }
  // The decoders refuse a size beyond their limit before telling it; it is
  // read from the format's own header then.
  auto be = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int k = 0; k < n; ++k) v = (v << 8) | bytes[at + size_t(k)];
    return v;
  };
  // IHDR sits after the 8-byte signature and a 4-byte length, so width is at 16 and height at 20.
  if (f == Format::Png && bytes.size() >= 24 && std::memcmp(bytes.data() + 12, "IHDR", 4) == 0) {
    out.width = be(16, 4);
    out.height = be(20, 4);
    return out;
  }
  if (f == Format::Jpeg) {
    // The first frame header among the markers: SOF0..SOF15 but for DHT,
    // JPG and DAC.
    size_t i = 2;
    // Each step needs the 0xFF byte, the marker code and a 2-byte length.
    while (i + 4 <= bytes.size() && bytes[i] == 0xFF) {
      const uint8_t m = bytes[i + 1];
      // Extra 0xFF bytes are fill before a marker code.
      if (m == 0xFF) {
        ++i;
        continue;
      }
      // TEM and RST0 to RST7 carry no length field.
      if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
        i += 2;
        continue;
      }
      const uint32_t len = be(i + 2, 2);
      // Frame header layout after the marker is length(2), precision(1), height(2), width(2), so
      // height is at i+5 and width at i+7; the i+9 check covers both.
      if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
        if (i + 9 > bytes.size()) break;
        out.height = be(i + 5, 2);
        out.width = be(i + 7, 2);
        return out;
      }
      // Entropy-coded data follows SOS, so markers can no longer be walked. A length below 2
      // cannot cover its own field.
      if (m == 0xDA || len < 2) break;
      // Example: an APP0 at i = 2 with length 16 moves i to 20.
      i += 2 + len;
    }
  }
  return std::nullopt;
}

// An extension that is not valid UTF-8 becomes empty, which format_for_extension then refuses as
// unrecognized.
DecodedImage read_image(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(kFileDoesNotExist + path);
  std::optional<std::string> ext = codec::path_extension(path);
  if (ext && !quiba::is_valid_utf8(*ext)) ext = std::string();
  const std::string lower = ext ? ascii_lower(*ext) : std::string();

  std::vector<uint8_t> data;
  std::string reason;
  // The content decides the decoder, so a non-AVIF file named .avif is still decoded by its
  // sniffed format.
  if (lower == "avif") {
    if (!codec::read_whole_file(path, data, reason)) return fail(kCannotRead + path + ": " + reason);
    return read_image_from_bytes(data);
  }
  // For these extensions the content chooses: JPEG takes the float path with true, TIFF content
  // uses the RGB band decoder, and anything else fails. "tif" is not routed here.
  if (lower == "jpg" || lower == "jpeg" || lower == "tiff") {
    if (!codec::read_whole_file(path, data, reason)) return fail(kImageReadError + path + ": " + reason);
    const Format f = codec::guess_format(data);
    if (f == Format::Jpeg) {
      DecodedImage j = codec::decode_jpeg_float(data, true);
      if (!j.ok()) return fail(kImageReadError + path + ": " + j.error());
      return j;
    }
    codec::DecodeResult d = f == Format::Tiff ? codec::decode_tiff_rgb8(data)
                                              : quiba::fail(data.empty() ? "file is empty" : "not a JPEG or TIFF file");
    if (!d.ok()) return fail(kImageReadError + path + ": " + d.error());
    return from_samples(std::move(d));
  }
  // A .png file always goes to decode_png, whatever its content.
  if (lower == "png") {
    if (!codec::read_whole_file(path, data, reason)) return fail(kImageReadError + path + ": " + reason);
    codec::DecodeResult d = codec::decode_png(data);
    if (!d.ok()) return fail(kImageReadError + path + ": " + d.error());
    return from_samples(std::move(d));
  }
  // For the remaining extensions the extension alone picks the decoder; the content is not
  // sniffed.
  ExtensionChoice choice = format_for_extension(ext);
  if (choice.format == Format::Unknown) return fail(kInvalidExtension + choice.unsupported);
  if (!codec::read_whole_file(path, data, reason)) return fail(kInvalidExtension + reason);
  codec::DecodeResult d = codec::decode_as(choice.format, data);
  if (!d.ok()) return fail(kInvalidExtension + d.error());
  return from_samples(std::move(d));
}

// ---- encoding ----

std::optional<OutFormat> out_format_from_name(std::string_view name) {
  // Trims ASCII whitespace, then leading dots. Example: " .PNG " becomes png.
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!name.empty() && is_space(name.front())) name.remove_prefix(1);
  while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
  while (!name.empty() && name.front() == '.') name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  const std::string n = ascii_lower(name);
  if (n == "png") return OutFormat::Png;
  if (n == "jpg" || n == "jpeg") return OutFormat::Jpeg;
  if (n == "webp") return OutFormat::WebP;
  if (n == "avif") return OutFormat::Avif;
  return std::nullopt;
}

// One output byte per float, in the same order, filled in parallel chunks of 65536 elements.
std::vector<uint8_t> to_rgba8(std::span<const float> samples) {
  std::vector<uint8_t> out(samples.size());
  const size_t n = samples.size();
  quiba::pool::parallel_ranges(0, n, 1 << 16, [&](size_t lo, size_t hi) {
    for (size_t i = lo; i < hi; ++i) out[i] = stored_byte(samples[i]);
  });
  return out;
}

namespace {

// Whether to_rgba8 of the image would give 255 for every alpha byte.
bool all_alpha_bytes_255(const RgbaFloatImage& img) {
  // Index 3 and every fourth element after it are the alpha samples; an empty image counts as all
  // 255.
  for (size_t i = 3; i < img.data.size(); i += 4)
    if (stored_byte(img.data[i]) != 255) return false;
  return true;
}

// Tests the float alpha itself, not its stored byte.
bool any_translucent(const RgbaFloatImage& img) {
  for (size_t i = 3; i < img.data.size(); i += 4)
    if (img.data[i] < 1.0f) return true;  // NaN compares false: opaque
  return false;
}

BytesResult bytes_fail(std::string text) {
  BytesResult r;
  r.error = std::move(text);
  return r;
}

// At 16 bits, alpha is computed first to decide the channel count. Each sample is clamped to [0,
// 1], scaled by 65535 and rounded with saturation. Example: 0.25 gives 16383.75, stored as 16384.
BytesResult encode_png(const RgbaFloatImage& img, int depth) {
  const size_t px = img.pixel_count();
  if (depth == 16) {
    std::vector<uint16_t> alpha(px);
    bool opaque = true;
    for (size_t i = 0; i < px; ++i) {
      alpha[i] = quiba::sat_round<uint16_t>(std::clamp(img.data[i * 4 + 3], 0.0f, 1.0f) * 65535.0f);
      if (alpha[i] != 65535) opaque = false;
    }
    const int ch = opaque ? 3 : 4;
    std::vector<uint16_t> s(px * ch);
    quiba::pool::parallel_ranges(0, px, 1 << 14, [&](size_t lo, size_t hi) {
      for (size_t i = lo; i < hi; ++i) {
        for (int c = 0; c < 3; ++c)
          s[i * ch + c] = quiba::sat_round<uint16_t>(std::clamp(img.data[i * 4 + c], 0.0f, 1.0f) * 65535.0f);
        // With ch == 4, i * 4 is the same offset as i * ch.
        if (ch == 4) s[i * 4 + 3] = alpha[i];
      }
    });
    codec::EncodeResult e = codec::encode_png16(s.data(), img.width, img.height, ch);
    if (!e.ok()) return bytes_fail("png encode: " + e.error());
    BytesResult r;
    r.bytes = std::move(*e);
    return r;
  }
  // The 8-bit samples to_rgba8 would give, made once in the form the file
  // takes: without the alpha channel when every pixel's alpha byte is 255.
  const bool opaque = all_alpha_bytes_255(img);
  const int ch = opaque ? 3 : 4;
  std::vector<uint8_t> samples(px * ch);
  quiba::pool::parallel_ranges(0, px, 1 << 14, [&](size_t lo, size_t hi) {
    for (size_t i = lo; i < hi; ++i)
      for (int c = 0; c < ch; ++c) samples[i * ch + c] = stored_byte(img.data[i * 4 + c]);
  });
  codec::EncodeResult e = codec::encode_png8(samples.data(), img.width, img.height, ch);
  if (!e.ok()) return bytes_fail("png encode: " + e.error());
  BytesResult r;
  r.bytes = std::move(*e);
  return r;
}

BytesResult encode_jpeg(const RgbaFloatImage& img, const SaveOptions& o) {
  // Quality defaults to 90 and is held to 1..100.
  const int q = std::clamp<int>(o.quality.value_or(90), 1, 100);
  // Composited over white, made band by band as the encoder takes the rows.
  const codec::RgbRows rows = [&img](uint32_t y0, uint32_t y1, uint8_t* out) {
    for (uint32_t y = y0; y < y1; ++y) {
      const float* p = img.row(y);
      uint8_t* rgb = out + size_t(y - y0) * img.width * 3;
      for (size_t x = 0; x < img.width; ++x) {
        const float a = std::clamp(p[x * 4 + 3], 0.0f, 1.0f);
        for (int ch = 0; ch < 3; ++ch) {
          const float c = std::clamp(p[x * 4 + ch], 0.0f, 1.0f);
          const float v = ((1.0f - a) + a * c) * 255.0f;
          rgb[x * 3 + ch] = quiba::sat_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
        }
      }
    }
  };
  codec::EncodeResult e = codec::encode_jpeg_rows(img.width, img.height, q, rows);
  if (!e.ok()) return bytes_fail("jpeg encode: " + e.error());
  BytesResult r;
  r.bytes = std::move(*e);
  return r;
}

// Lossless WebP as WebPEncodeLosslessRGBA makes it (the default preset at
// its quality 70, lossless, ARGB input), with the encoder's ARGB words filled
// straight from the floats instead of from an 8-bit RGBA copy it would import.
size_t encode_webp_lossless(const RgbaFloatImage& img, uint8_t** out) {
  WebPConfig config;
  WebPPicture pic;
  // The preset resets the whole config, so lossless must be set after it.
  if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 70.0f) || !WebPPictureInit(&pic)) return 0;
  config.lossless = 1;
  pic.use_argb = 1;
  pic.width = int(img.width);
  pic.height = int(img.height);
  if (!WebPPictureAlloc(&pic)) return 0;
  // Rows are filled in parallel chunks of 16; each row writes only its own stretch of argb.
  quiba::pool::parallel_ranges(0, img.height, 16, [&](size_t lo, size_t hi) {
    for (size_t y = lo; y < hi; ++y) {
      const float* p = img.row(uint32_t(y));
      // argb_stride counts pixels, not bytes.
      uint32_t* argb = pic.argb + y * size_t(pic.argb_stride);
      for (size_t x = 0; x < img.width; ++x, p += 4)
        argb[x] = (uint32_t(stored_byte(p[3])) << 24) | (uint32_t(stored_byte(p[0])) << 16) |
                  (uint32_t(stored_byte(p[1])) << 8) | uint32_t(stored_byte(p[2]));
    }
  });
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &writer;
  // On success writer.mem passes to the caller, who frees it with WebPFree; on failure it is
  // cleared here.
  const int ok = WebPEncode(&config, &pic);
  WebPPictureFree(&pic);
  if (!ok) {
    WebPMemoryWriterClear(&writer);
    return 0;
  }
  *out = writer.mem;
  return writer.size;
}

BytesResult encode_webp(const RgbaFloatImage& img, const SaveOptions& o) {
  // An explicit lossy flag wins. Without one, giving a quality means lossy. Example: quality 75
  // alone encodes lossy; no options encodes lossless.
  const bool lossy = o.lossy.has_value() ? *o.lossy : o.quality.has_value();
  uint8_t* out = nullptr;
  const int w = int(img.width), h = int(img.height);
  size_t size;
  // 16383 is the largest side a WebP image can have.
  if (img.width > 16383 || img.height > 16383) return bytes_fail(kWebpFailed);
  if (lossy) {
    std::vector<uint8_t> rgba = to_rgba8(img.data);
    const float q = float(std::clamp<int>(o.quality.value_or(80), 1, 100));
    size = WebPEncodeRGBA(rgba.data(), w, h, w * 4, q, &out);
  } else {
    size = encode_webp_lossless(img, &out);
  }
  // Both paths signal failure by a zero size.
  if (size == 0 || !out) {
    if (out) WebPFree(out);
    return bytes_fail(kWebpFailed);
  }
  BytesResult r;
  r.bytes.assign(out, out + size);
  WebPFree(out);
  return r;
}

// Frees whatever encode_avif created, on every return path.
struct AvifGuard {
  avifImage* image = nullptr;
  avifEncoder* encoder = nullptr;
  avifRWData out = AVIF_DATA_EMPTY;
  ~AvifGuard() {
    if (encoder) avifEncoderDestroy(encoder);
    if (image) avifImageDestroy(image);
    avifRWDataFree(&out);
  }
};

// The image's YUV (and alpha) planes, converted by the library band by band
// from 8-bit RGBA rows (to_rgba8's bytes) made for each band alone: the
// conversion is per pixel, so the planes are those of one conversion of a
// whole RGBA copy, which is never made.
avifResult to_yuv_in_bands(avifImage* image, const RgbaFloatImage& img, bool opaque) {
  // The alpha plane is allocated only when the image is not opaque.
  avifResult res = avifImageAllocatePlanes(image, opaque ? AVIF_PLANES_YUV : AVIF_PLANES_ALL);
  if (res != AVIF_RESULT_OK) return res;
  // Bands of 64 rows run in parallel; each writes only its own results slot and its own plane
  // rows, so no locking is needed.
  constexpr uint32_t kBand = 64;
  const uint32_t bands = (img.height + kBand - 1) / kBand;
  std::vector<avifResult> results(bands, AVIF_RESULT_OK);
  quiba::pool::parallel_for(0, bands, [&](size_t b) {
    // The last band may be short. Example: height 130 gives 3 bands, the last with 2 rows.
    const uint32_t y0 = uint32_t(b) * kBand, rows = std::min(kBand, img.height - y0);
    avifImage* band = avifImageCreate(img.width, rows, 8, image->yuvFormat);
    if (!band) {
      results[b] = AVIF_RESULT_OUT_OF_MEMORY;
      return;
    }
    const std::vector<uint8_t> rgba =
        to_rgba8(std::span<const float>(img.row(y0), size_t(img.width) * rows * 4));
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, band);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.depth = 8;
    rgb.pixels = const_cast<uint8_t*>(rgba.data());
    rgb.rowBytes = img.width * 4;
    rgb.ignoreAlpha = opaque ? AVIF_TRUE : AVIF_FALSE;
    results[b] = avifImageRGBToYUV(band, &rgb);
    if (results[b] == AVIF_RESULT_OK) {
      // Copies width bytes per row, which fits the 8-bit 4:4:4 image that encode_avif creates.
      for (int c = 0; c < 3; ++c)
        for (uint32_t y = 0; y < rows; ++y)
          std::memcpy(image->yuvPlanes[c] + size_t(y0 + y) * image->yuvRowBytes[c],
                      band->yuvPlanes[c] + size_t(y) * band->yuvRowBytes[c], img.width);
      if (!opaque)
        for (uint32_t y = 0; y < rows; ++y)
          std::memcpy(image->alphaPlane + size_t(y0 + y) * image->alphaRowBytes,
                      band->alphaPlane + size_t(y) * band->alphaRowBytes, img.width);
    }
    avifImageDestroy(band);
  });
  // Returns the first failure in band order.
  for (avifResult r : results)
    if (r != AVIF_RESULT_OK) return r;
  return AVIF_RESULT_OK;
}

BytesResult encode_avif(const RgbaFloatImage& img, const SaveOptions& o) {
  if (img.data.size() < img.pixel_count() * 4) return bytes_fail(kAvifSizeMismatch);
  const int q = std::clamp<int>(o.quality.value_or(60), 1, 100);
  // The 0.11 encoder takes quantizers: quality 100 is quantizer 0 (lossless
  // range), quality 1 is close to the coarsest, 63.
  const int quantizer = ((100 - q) * 63 + 50) / 100;
  AvifGuard g;
  g.image = avifImageCreate(img.width, img.height, 8, AVIF_PIXEL_FORMAT_YUV444);
  if (!g.image) return bytes_fail("avif encode: out of memory");
  // Whether the alpha plane is dropped is decided on stored bytes, as in the PNG encoder.
  avifResult res = to_yuv_in_bands(g.image, img, all_alpha_bytes_255(img));
  if (res != AVIF_RESULT_OK) return bytes_fail(std::string("avif encode: ") + avifResultToString(res));
  g.encoder = avifEncoderCreate();
  if (!g.encoder) return bytes_fail("avif encode: out of memory");
  g.encoder->codecChoice = AVIF_CODEC_CHOICE_AOM;
  // The command-line encoder's default speed, on as many threads as the pool.
  g.encoder->speed = 6;
  g.encoder->maxThreads = std::max(1, tbb::this_task_arena::max_concurrency());
  // Setting min equal to max pins the quantizer; alpha is pinned to the same value.
  g.encoder->minQuantizer = g.encoder->maxQuantizer = quantizer;
  g.encoder->minQuantizerAlpha = g.encoder->maxQuantizerAlpha = quantizer;
  res = avifEncoderWrite(g.encoder, g.image, &g.out);
  if (res != AVIF_RESULT_OK) return bytes_fail(std::string("avif encode: ") + avifResultToString(res));
  BytesResult r;
  r.bytes.assign(g.out.data, g.out.data + g.out.size);
  return r;
}

// AVIF, like any value not listed, maps to the HEIF container.
ContainerKind container_of(OutFormat f) {
  switch (f) {
    case OutFormat::Png: return ContainerKind::Png;
    case OutFormat::Jpeg: return ContainerKind::Jpeg;
    case OutFormat::WebP: return ContainerKind::WebP;
    default: return ContainerKind::Heif;
  }
}

// The stages that carry the metadata object into the encoded file, in their
// fixed order: stamp EXIF/XMP, mark WebP alpha, embed the ICC profile. None of
// them may fail the encoding.
void apply_metadata(std::vector<uint8_t>& bytes, const nlohmann::json& meta, const RgbaFloatImage& img,
                    OutFormat format) {
  // The profile comes from meta.tavrelon.iccProfile as base64; a missing, non-string or
  // undecodable value leaves no profile, silently.
  std::optional<std::vector<uint8_t>> profile;
  if (meta.is_object()) {
    auto t = meta.find("tavrelon");
    if (t != meta.end() && t->is_object()) {
      auto p = t->find("iccProfile");
      if (p != t->end() && p->is_string()) {
        auto d = quiba::base64::decode(p->get_ref<const std::string&>());
        if (d.ok()) profile = std::move(d).value();
      }
    }
  }
  const ContainerKind kind = container_of(format);
  // Stamping runs before ICC injection, so the profile is added to the stamped bytes.
  save_mapper::stamp(bytes, meta, img.width, img.height, kind);

  // Stage 2: a stamped extended WebP must announce its alpha channel.
  if (format == OutFormat::WebP && any_translucent(img) && bytes.size() >= 21 &&
      std::memcmp(bytes.data(), "RIFF", 4) == 0 && std::memcmp(bytes.data() + 8, "WEBP", 4) == 0 &&
      std::memcmp(bytes.data() + 12, "VP8X", 4) == 0)
    bytes[20] |= 0x10;

  if (!profile) return;
  switch (format) {
    case OutFormat::Png: bytes = icc::inject_png(bytes, *profile); break;
    case OutFormat::Jpeg: bytes = icc::inject_jpeg(bytes, *profile); break;
    case OutFormat::WebP: bytes = icc::inject_webp(bytes, *profile, img.width, img.height, any_translucent(img)); break;
    case OutFormat::Avif: bytes = icc_avif::inject(bytes, *profile); break;
  }
}

}  // namespace

BytesResult encode_image(const RgbaFloatImage& image, OutFormat format, const SaveOptions& options,
                         const nlohmann::json* metadata) {
  // An empty image is refused before the depth checks.
  if (image.width == 0 || image.height == 0) return bytes_fail(kEmptyImage);
  const int depth = options.bit_depth.value_or(8);
  // A 16-bit request for a format other than PNG gets its own message; other depths such as 12
  // fail on the next line.
  if (depth == 16 && format != OutFormat::Png) return bytes_fail(kBitDepth16OnlyPng);
  if (depth != 8 && depth != 16) return bytes_fail(kBitDepthInvalid + std::to_string(depth));
  BytesResult r;
  switch (format) {
    case OutFormat::Png: r = encode_png(image, depth); break;
    case OutFormat::Jpeg: r = encode_jpeg(image, options); break;
    case OutFormat::WebP: r = encode_webp(image, options); break;
    case OutFormat::Avif: r = encode_avif(image, options); break;
  }
  // Metadata is applied only to a successful encoding, and only when a metadata object is given.
  if (!r.ok() || !metadata) return r;
  apply_metadata(r.bytes, *metadata, image, format);
  return r;
}

BytesResult encode_for_name(std::string_view name, const RgbaFloatImage& image, const SaveOptions& options,
                            const nlohmann::json* metadata) {
  // options.format wins; if it is absent or unrecognized, the name's extension is tried. Example:
  // "out.JPG" with no format encodes JPEG.
  std::optional<OutFormat> f;
  if (options.format) f = out_format_from_name(*options.format);
  if (!f) {
    std::optional<std::string> ext = codec::path_extension(name);
    if (ext && quiba::is_valid_utf8(*ext)) f = out_format_from_name(*ext);
  }
  if (!f)
    return bytes_fail("cannot save " + std::string(name) +
                      ": unsupported format — use .png, .jpg, .webp or .avif");
  return encode_image(image, *f, options, metadata);
}

std::string write_image_with_meta(const std::string& path, const RgbaFloatImage& image, const SaveOptions& options,
                                  const nlohmann::json* metadata) {
  BytesResult enc = encode_for_name(path, image, options, metadata);
  if (!enc.ok()) return enc.error;
  // Missing parent directories are created; a bare file name skips this step.
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return "cannot create dir " + parent.string() + ": " + ec.message();
  }
  // The empty string means success.
  if (quiba::Status w = quiba::write_file(path, enc.bytes); !w.ok()) return "cannot write " + path + ": " + w.error();
  return {};
}

// ---- source facts ----

std::optional<MimeFormat> mime_and_format_from_magic(std::span<const uint8_t> b) {
  // At least 4 bytes are required, so the JPEG test's reads of b[0..2] stay in range.
  if (b.size() < 4) return std::nullopt;
  auto at = [&](size_t off, const char* s, size_t n) {
    return b.size() >= off + n && std::memcmp(b.data() + off, s, n) == 0;
  };
  if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return MimeFormat{"image/jpeg", "jpeg"};
  if (at(0, "\x89PNG\r\n\x1a\n", 8)) return MimeFormat{"image/png", "png"};
  if (at(0, "GIF87a", 6) || at(0, "GIF89a", 6)) return MimeFormat{"image/gif", "gif"};
  if (b.size() >= 12 && at(0, "RIFF", 4) && at(8, "WEBP", 4)) return MimeFormat{"image/webp", "webp"};
  // The ftyp brand at offset 8 decides: HEIF brands are checked before the AVIF ones.
  if (b.size() >= 12 && at(4, "ftyp", 4)) {
    if (at(8, "mif1", 4) || at(8, "heic", 4) || at(8, "heix", 4)) return MimeFormat{"image/heic", "heic"};
    if (at(8, "avif", 4) || at(8, "avis", 4)) return MimeFormat{"image/avif", "avif"};
  }
  if (at(0, "BM", 2)) return MimeFormat{"image/bmp", "bmp"};
  if (at(0, "II*\0", 4) || at(0, "MM\0*", 4)) return MimeFormat{"image/tiff", "tiff"};
  // Text starting with '<' counts as SVG if "svg" appears in its first 512 bytes.
  if (b[0] == '<') {
    const size_t n = std::min<size_t>(b.size(), 512);
    for (size_t i = 0; i + 3 <= n; ++i)
      if (b[i] == 's' && b[i + 1] == 'v' && b[i + 2] == 'g') return MimeFormat{"image/svg+xml", "svg"};
  }
  return std::nullopt;
}

// A key without a dot is matched whole. Example: "PNG" gives png, and "a.tar" gives nullopt.
std::optional<MimeFormat> mime_and_format_from_extension(std::string_view key) {
  const size_t dot = key.rfind('.');
  const std::string ext = ascii_lower(dot == std::string_view::npos ? key : key.substr(dot + 1));
  if (ext == "jpg" || ext == "jpeg") return MimeFormat{"image/jpeg", "jpeg"};
  if (ext == "png") return MimeFormat{"image/png", "png"};
  if (ext == "gif") return MimeFormat{"image/gif", "gif"};
  if (ext == "bmp") return MimeFormat{"image/bmp", "bmp"};
  if (ext == "tif" || ext == "tiff") return MimeFormat{"image/tiff", "tiff"};
  if (ext == "svg") return MimeFormat{"image/svg+xml", "svg"};
  if (ext == "webp") return MimeFormat{"image/webp", "webp"};
  if (ext == "avif") return MimeFormat{"image/avif", "avif"};
  if (ext == "heic" || ext == "heif") return MimeFormat{"image/heic", "heic"};
  return std::nullopt;
}

}  // namespace ops::io
