#pragma once
// The image codecs behind ops::io: one decoder per format, each taking the
// whole encoded file from memory and handing back integer samples, plus the
// PNG and JPEG encoders. Internal to the image-files layer; callers use
// ops/io.h.
//
// Every decoder checks each length before it reads, refuses images whose
// size exceeds kMaxPixels, or more than the file's data can plausibly fill
// (plausible_size), before allocating for them, and grows its output only as
// decoded data arrives where it decodes row by row, so a damaged file costs
// at most memory in proportion to what it really holds. JPEGs come out
// upright: their EXIF Orientation is applied to the samples.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "ops/image/rgba_image.h"

namespace ops::codec {

using Bytes = std::span<const uint8_t>;

// Largest image any decoder accepts: 2^28 pixels (4 GiB as float RGBA) and
// at most 2^20 pixels along either side (libpng's own default is 10^6).
inline constexpr uint64_t kMaxPixels = uint64_t(1) << 28;
inline constexpr uint32_t kMaxSide = uint32_t(1) << 20;

enum class Format { Unknown, Png, Jpeg, Gif, WebP, Bmp, Ico, Tiff };

// At least 12 bytes with an "ftyp" box whose brand is mif1, msf1, avif or avis.
bool is_avif_brand(Bytes data);
// The whole of a regular file, at most quiba::kMaxInputBytes of it
// (quiba::read_named_file); on failure `reason` gets why.
bool read_whole_file(const std::string& path, std::vector<uint8_t>& out, std::string& reason);
// The extension of a path's last component as the path library sees it: none
// for names without a dot or whose only dot is the first character.
std::optional<std::string> path_extension(std::string_view path);

// The format by magic number; Unknown when none matches.
Format guess_format(Bytes data);
// Display name used in reasons: "Png", "Jpeg", "Gif", "WebP", "Bmp", "Ico", "Tiff".
const char* format_name(Format f);

// Decoded samples: channels 1 (grey), 2 (grey, alpha), 3 (RGB) or 4 (RGBA),
// interleaved, 8 or 16 bits each.
struct Samples {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t channels = 0;
  uint8_t bits = 8;
  std::vector<uint8_t> s8;    // when bits == 8
  std::vector<uint16_t> s16;  // when bits == 16
};

// The samples, or the decoder's reason.
using DecodeResult = quiba::Result<Samples>;

// What a decoder tells without decoding pixels.
struct Header {
  Format format = Format::Unknown;
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t channels = 0;
  uint8_t bits = 8;          // bits per channel of the decoded samples
  std::vector<uint8_t> icc;  // embedded profile, empty when none
};

// Shared check: empty text when width x height is acceptable, else the reason.
std::string check_dimensions(uint64_t width, uint64_t height);

// Whether `data_bytes` of encoded data can plausibly describe width x height
// pixels, asked before anything is allocated for them. `pixels_per_byte` is
// the most pixels one byte of the format's densest coding covers; images of
// at most kPlausibleFloor pixels always pass, so tiny files of moderate size
// (a flat colour, a small frame on a larger canvas) still load. A declared
// size beyond both is a damaged or hostile file: it fails with the decoder's
// truncation text instead of costing gigabytes of zero rows.
inline constexpr uint64_t kPlausibleFloor = uint64_t(1) << 22;
bool plausible_size(uint64_t width, uint64_t height, uint64_t data_bytes, uint64_t pixels_per_byte);

// Densest codings. JPEG: Huffman codes are at least one bit long and every
// 8x8 block of the fullest component needs one (its DC difference), so one
// byte covers at most 8 blocks (the rare arithmetic-coded files are held to
// the same bound). GIF: an LZW code of 12 bits stands for at most
// 4096 pixels. RLE bitmaps: a two-byte run paints at most 255 pixels. Lossy
// WebP: each 16x16 macroblock spends more than a bit on its prediction modes.
// Lossless WebP and AV1 can code a flat area in almost nothing; they get a
// generous bound that no photograph or drawing comes near.
inline constexpr uint64_t kJpegPixelsPerByte = 512;
inline constexpr uint64_t kGifPixelsPerByte = 4096;
inline constexpr uint64_t kRlePixelsPerByte = 128;
inline constexpr uint64_t kWebpLossyPixelsPerByte = 2048;
inline constexpr uint64_t kFlatCodingPixelsPerByte = uint64_t(1) << 14;

DecodeResult decode_png(Bytes data);
DecodeResult decode_jpeg(Bytes data);
// The simpler reader: JPEG with one or three components as 8-bit RGB.
DecodeResult decode_jpeg_rgb8(Bytes data);
// to_float of decode_jpeg (of decode_jpeg_rgb8 when `rgb_reader`), the same
// values and failures, decoded a band of rows at a time straight into the
// float image: no 8-bit copy of the whole image is made, and the conversion
// runs on the pool while the library decodes the next band.
quiba::Result<RgbaFloatImage> decode_jpeg_float(Bytes data, bool rgb_reader);
DecodeResult decode_gif(Bytes data);
DecodeResult decode_webp(Bytes data);
DecodeResult decode_bmp(Bytes data);
DecodeResult decode_ico(Bytes data);
// TIFF as 8-bit RGB (any alpha dropped).
DecodeResult decode_tiff_rgb8(Bytes data);
// The same a band of rows at a time, so that the whole image need not be
// held: `size` gets the width and height first (false stops there), then
// `band` each band's first row, row count and width x rows x 3 bytes.
quiba::Status decode_tiff_rgb8_bands(Bytes data, const std::function<bool(uint32_t, uint32_t)>& size,
                                     const std::function<void(uint32_t, uint32_t, const uint8_t*)>& band);

// Decoder selected by format; Unknown and Tiff give the "not supported"
// reasons the general decoder reports.
DecodeResult decode_as(Format f, Bytes data);

std::optional<Header> read_png_header(Bytes data);
std::optional<Header> read_jpeg_header(Bytes data);
std::optional<Header> read_webp_header(Bytes data);
// GIF: the logical screen's size.
std::optional<Header> read_gif_header(Bytes data);
std::optional<Header> read_bmp_header(Bytes data);
// ICO: the image the decoder would choose.
std::optional<Header> read_ico_header(Bytes data);
// The header of `f` (nothing for Unknown and Tiff), read without decoding
// any pixels, so reading a source's facts never costs a second decode.
std::optional<Header> read_header_as(Format f, Bytes data);
// Any format decode_as knows, by content.
std::optional<Header> read_header(Bytes data);

// The EXIF Orientation (1..8) of a TIFF-structured EXIF block's first
// directory; 1 when absent, unreadable or out of range.
int exif_orientation(Bytes block);
// Turns samples stored with EXIF Orientation 2..8 upright (mirrors and
// rotations; 5..8 swap width and height); 1 and other values leave them.
void apply_orientation(Samples& s, int orientation);
// Where the stored pixel (sx, sy) of a w x h image lands once apply_orientation
// has turned it upright with `orientation` 2..8.
inline void upright_position(int orientation, size_t w, size_t h, size_t sx, size_t sy, size_t& x, size_t& y) {
  switch (orientation) {
    case 2: x = w - 1 - sx; y = sy; break;
    case 3: x = w - 1 - sx; y = h - 1 - sy; break;
    case 4: x = sx; y = h - 1 - sy; break;
    case 5: x = sy; y = sx; break;
    case 6: x = h - 1 - sy; y = sx; break;
    case 7: x = h - 1 - sy; y = w - 1 - sx; break;
    case 8: x = sy; y = w - 1 - sx; break;
    default: x = sx; y = sy; break;
  }
}

// Samples to floats: 8-bit / 255, 16-bit / 65535, grey repeated in R, G, B,
// alpha 1 where the samples have none.
RgbaFloatImage to_float(const Samples& s);

// Encoders. rows: width * channels samples per row, channels 3 or 4.
// The encoded file, or the encoder's reason.
using EncodeResult = quiba::Result<std::vector<uint8_t>>;
EncodeResult encode_png8(const uint8_t* samples, uint32_t width, uint32_t height, int channels);
EncodeResult encode_png16(const uint16_t* samples, uint32_t width, uint32_t height, int channels);
EncodeResult encode_jpeg_rgb(const uint8_t* rgb, uint32_t width, uint32_t height, int quality);
// Rows of 8-bit RGB made on demand: fills rows [y0, y1) into `out`, width * 3
// bytes per row. Called on the pool, for different bands at the same time.
using RgbRows = std::function<void(uint32_t y0, uint32_t y1, uint8_t* out)>;
// The same file as encode_jpeg_rgb of all the rows, made band by band a few
// bands ahead of the encoder, so that no full-size 8-bit copy exists.
EncodeResult encode_jpeg_rows(uint32_t width, uint32_t height, int quality, const RgbRows& rows);

}  // namespace ops::codec
