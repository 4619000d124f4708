#pragma once
// The PNG writer: adaptive per-row filters and the highest deflate level, on
// every core. Rows are filtered in parallel; the filtered data is deflated in
// independent blocks, each primed with the last 32 KiB of the block before
// it, and the blocks are joined into one zlib stream. The result is a
// standard, non-interlaced PNG (IHDR, IDAT, IEND) that any reader decodes.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ops::codec::png_write {

// Size of the uncompressed input of one deflate block.
inline constexpr std::size_t kBlockBytes = std::size_t(256) << 10;
// The dictionary each block is primed with (deflate's whole window).
inline constexpr std::size_t kDictionaryBytes = std::size_t(32) << 10;

// Filters one row of `bytes` bytes with PNG filter `type` (0..4) given the
// previous row (`prev` all zeros for the first row); `bpp` is the number of
// bytes per complete pixel. `out` receives `bytes` bytes.
void filter_row(int type, const uint8_t* row, const uint8_t* prev, std::size_t bytes, std::size_t bpp,
                uint8_t* out);

// Writes the filter type byte and the row filtered with the type whose
// output has the smallest sum of absolute (signed-byte) values, the first of
// equals winning (`out` receives bytes + 1 bytes). `prev` is the row above,
// or null for the first row; `scratch` is reused between calls.
void filter_row_adaptive(const uint8_t* row, const uint8_t* prev, std::size_t bytes, std::size_t bpp,
                         uint8_t* out, std::vector<uint8_t>& scratch);

// Appends a 32-bit big-endian number (PNG's byte order).
void put_be32(std::vector<uint8_t>& out, uint32_t v);

// Appends one chunk: length, type, data and CRC.
void put_chunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, std::size_t n);

// The filtered image: each row prefixed with the filter type that gives the
// smallest sum of absolute (signed-byte) values, the first of equals winning.
std::vector<uint8_t> filter_image(const uint8_t* samples, uint32_t width, uint32_t height, int channels,
                                  int bits);

// One zlib stream (level 9) of `data`, deflated in blocks in parallel; empty
// when zlib could not be set up (out of memory).
std::vector<uint8_t> deflate_blocks(const std::vector<uint8_t>& data, std::size_t block_bytes = kBlockBytes);

// The whole file. `samples` holds `channels` (3 or 4) interleaved samples per
// pixel; 16-bit samples are in the machine's byte order. Empty when out of
// memory.
std::vector<uint8_t> encode(const uint8_t* samples, uint32_t width, uint32_t height, int channels, int bits);

}  // namespace ops::codec::png_write
