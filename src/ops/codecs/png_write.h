#pragma once
// The PNG writer: adaptive per-row filters and libdeflate's near-optimal
// parsing, on every core. Rows are filtered in parallel; the filtered data is
// deflated in independent pieces, and the pieces are joined into one zlib
// stream. The result is a standard, non-interlaced PNG (IHDR, IDAT, IEND)
// that any reader decodes.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ops::codec::png_write {

// Size of the uncompressed input of one deflate piece. Fixed, so that the
// bytes of a file do not depend on the number of threads.
inline constexpr std::size_t kPieceBytes = std::size_t(1) << 20;
// libdeflate's level for still images: the lowest whose files are no larger
// than zlib's highest level gives (its near-optimal parsing), at a third of
// its time.
inline constexpr int kStillLevel = 10;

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

// One zlib stream of `data` at libdeflate's `level` (1..12), deflated in
// pieces of `piece_bytes` in parallel; empty when out of memory. Each piece
// is a complete deflate stream of its own; all but the last lose their final
// mark and end with an empty stored block, which brings the next piece to a
// byte boundary, as a sync flush would.
std::vector<uint8_t> deflate_pieces(const uint8_t* data, std::size_t size, int level,
                                    std::size_t piece_bytes = kPieceBytes);

// One zlib stream at libdeflate's `level` of `rows` rows filtered as
// filter_image does: rows of `row_bytes` bytes (samples of `bits` bits, `bpp`
// bytes a pixel) lie `stride` bytes apart from `first`. Pieces of whole rows
// are filtered and deflated in parallel; empty when out of memory.
std::vector<uint8_t> deflate_rows(const uint8_t* first, std::size_t stride, std::size_t row_bytes, std::size_t rows,
                                  std::size_t bpp, int bits, int level);

// The whole file. `samples` holds `channels` (3 or 4) interleaved samples per
// pixel; 16-bit samples are in the machine's byte order. Empty when out of
// memory.
std::vector<uint8_t> encode(const uint8_t* samples, uint32_t width, uint32_t height, int channels, int bits);

}  // namespace ops::codec::png_write
