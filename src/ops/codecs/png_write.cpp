#include "ops/codecs/png_write.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <utility>

#include "base/parallel.h"

namespace ops::codec::png_write {

namespace {

inline uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return uint8_t(a);
  if (pb <= pc) return uint8_t(b);
  return uint8_t(c);
}

// The sum the filter choice minimises: each byte taken as a signed value.
uint64_t signed_sum(const uint8_t* v, std::size_t n) {
  uint64_t s = 0;
  for (std::size_t i = 0; i < n; ++i) s += v[i] < 128 ? v[i] : 256u - v[i];
  return s;
}

// A row in PNG byte order: 16-bit samples are stored big-endian.
void png_order(const uint8_t* src, std::size_t bytes, int bits, uint8_t* dst) {
  if (bits != 16) {
    std::memcpy(dst, src, bytes);
    return;
  }
  for (std::size_t i = 0; i + 1 < bytes; i += 2) {
    uint16_t v;
    std::memcpy(&v, src + i, 2);
    dst[i] = uint8_t(v >> 8);
    dst[i + 1] = uint8_t(v & 0xFF);
  }
}


// One piece of a stream: its raw deflate bytes and the Adler-32 of its input.
struct Piece {
  std::vector<uint8_t> bytes;
  uint32_t adler = 1;
  bool ok = true;
};

// Where the final block of a raw deflate stream begins (the bit that marks
// it final, counted from the lowest bit of the first byte) and how many
// unused bits its last byte holds; none when the bytes are not exactly one
// deflate stream. Inflating block by block finds it; the inflated bytes are
// not kept (inflate keeps its own window).
struct Ending {
  std::size_t final_bit = 0;
  unsigned unused_bits = 0;
};

std::optional<Ending> ending_of(const std::vector<uint8_t>& z) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return std::nullopt;
  std::vector<uint8_t> sink(std::size_t(64) << 10);
  zs.next_in = const_cast<Bytef*>(z.data());
  zs.avail_in = uInt(z.size());
  std::size_t block_start = 0;  // a raw stream's first block begins at bit 0
  std::optional<unsigned> unused;  // known once the final block has ended
  std::optional<Ending> found;
  for (;;) {
    zs.next_out = sink.data();
    zs.avail_out = uInt(sink.size());
    const int rc = inflate(&zs, Z_BLOCK);
    if (rc == Z_STREAM_END) {
      if (zs.avail_in == 0 && unused) found = Ending{block_start, *unused};
      break;
    }
    if (rc != Z_OK) break;
    // Stopped between two blocks, with data_type & 7 bits of the last byte
    // not yet used: after the final block (64), its end; otherwise where the
    // next block begins.
    if (zs.data_type & 128) {
      const unsigned left = unsigned(zs.data_type & 7);
      if (zs.data_type & 64) {
        if (zs.avail_in == 0) unused = left;
      } else {
        block_start = std::size_t(zs.total_in) * 8 - left;
      }
    }
  }
  inflateEnd(&zs);
  return found;
}

// The compressor of the level last used on this thread: the near-optimal
// levels' compressors are large, and a fresh one costs its pages every time.
libdeflate_compressor* thread_compressor(int level) {
  struct Kept {
    libdeflate_compressor* c = nullptr;
    int level = 0;
    ~Kept() { libdeflate_free_compressor(c); }
  };
  thread_local Kept kept;
  if (!kept.c || kept.level != level) {
    libdeflate_free_compressor(kept.c);
    kept.c = libdeflate_alloc_compressor(level);
    kept.level = level;
  }
  return kept.c;
}

void deflate_one(const uint8_t* data, std::size_t n, int level, bool last, Piece& p) {
  libdeflate_compressor* c = thread_compressor(level);
  if (!c) {
    p.ok = false;
    return;
  }
  p.bytes.resize(libdeflate_deflate_compress_bound(c, n));
  const std::size_t written = libdeflate_deflate_compress(c, data, n, p.bytes.data(), p.bytes.size());
  p.bytes.resize(written);
  p.adler = libdeflate_adler32(1, data, n);
  if (written == 0) {
    p.ok = false;
    return;
  }
  if (last) return;
  // The stream goes on after this piece: its final block becomes an ordinary
  // one, and an empty stored block (header 000, then LEN 0 and NLEN 0xFFFF
  // from the next byte boundary) ends it on a byte boundary, where the next
  // piece's first block begins.
  const std::optional<Ending> e = ending_of(p.bytes);
  if (!e) {
    p.ok = false;
    return;
  }
  p.bytes[e->final_bit / 8] &= uint8_t(~(1u << (e->final_bit % 8)));
  p.bytes.back() &= uint8_t(0xFFu >> e->unused_bits);
  if (e->unused_bits < 3) p.bytes.push_back(0);
  p.bytes.insert(p.bytes.end(), {0x00, 0x00, 0xFF, 0xFF});
}

}  // namespace

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 24));
  out.push_back(uint8_t(v >> 16));
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

void put_chunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, std::size_t n) {
  put_be32(out, uint32_t(n));
  const std::size_t at = out.size();
  out.insert(out.end(), type, type + 4);
  if (n) out.insert(out.end(), data, data + n);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32_z(crc, out.data() + at, n + 4);
  put_be32(out, uint32_t(crc));
}

void filter_row(int type, const uint8_t* row, const uint8_t* prev, std::size_t bytes, std::size_t bpp,
                uint8_t* out) {
  switch (type) {
    case 0:
      std::memcpy(out, row, bytes);
      break;
    case 1:
      for (std::size_t i = 0; i < bytes; ++i) out[i] = uint8_t(row[i] - (i >= bpp ? row[i - bpp] : 0));
      break;
    case 2:
      for (std::size_t i = 0; i < bytes; ++i) out[i] = uint8_t(row[i] - prev[i]);
      break;
    case 3:
      for (std::size_t i = 0; i < bytes; ++i)
        out[i] = uint8_t(row[i] - ((int(i >= bpp ? row[i - bpp] : 0) + int(prev[i])) >> 1));
      break;
    default:
      for (std::size_t i = 0; i < bytes; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0;
        const int c = i >= bpp ? prev[i - bpp] : 0;
        out[i] = uint8_t(row[i] - paeth(a, prev[i], c));
      }
      break;
  }
}

void filter_row_adaptive(const uint8_t* row, const uint8_t* prev, std::size_t bytes, std::size_t bpp,
                         uint8_t* out, std::vector<uint8_t>& scratch) {
  scratch.resize(2 * bytes);
  uint8_t* zeros = scratch.data();
  uint8_t* trial = scratch.data() + bytes;
  if (!prev) {
    std::fill(zeros, zeros + bytes, uint8_t(0));
    prev = zeros;
  }
  uint64_t best = signed_sum(row, bytes);
  out[0] = 0;
  std::memcpy(out + 1, row, bytes);
  for (int type = 1; type <= 4; ++type) {
    filter_row(type, row, prev, bytes, bpp, trial);
    const uint64_t sum = signed_sum(trial, bytes);
    if (sum < best) {
      best = sum;
      out[0] = uint8_t(type);
      std::memcpy(out + 1, trial, bytes);
    }
  }
}

namespace {

// Rows lo..hi (rows `stride` bytes apart from `first`) filtered into out
// ((row_bytes + 1) bytes a row).
void filter_rows(const uint8_t* first, std::size_t stride, std::size_t row_bytes, std::size_t bpp, int bits,
                 std::size_t lo, std::size_t hi, uint8_t* out, std::vector<uint8_t>& cur,
                 std::vector<uint8_t>& prev, std::vector<uint8_t>& scratch) {
  cur.resize(row_bytes);
  prev.resize(row_bytes);
  if (lo > 0) png_order(first + (lo - 1) * stride, row_bytes, bits, prev.data());
  for (std::size_t y = lo; y < hi; ++y) {
    png_order(first + y * stride, row_bytes, bits, cur.data());
    filter_row_adaptive(cur.data(), y > 0 ? prev.data() : nullptr, row_bytes, bpp,
                        out + (y - lo) * (row_bytes + 1), scratch);
    std::swap(cur, prev);
  }
}

// Piece i's input, in scratch or elsewhere.
using PieceInput = std::function<std::span<const uint8_t>(std::size_t i, std::vector<uint8_t>& scratch)>;

// One zlib stream of the pieces' inputs in order, each deflated on its own,
// in parallel.
std::vector<uint8_t> join_pieces(std::size_t count, const PieceInput& input, int level) {
  count = std::max<std::size_t>(count, 1);
  std::vector<Piece> pieces(count);
  std::vector<std::size_t> lengths(count);
  quiba::pool::parallel_for(0, count, [&](std::size_t i) {
    std::vector<uint8_t> scratch;
    const std::span<const uint8_t> in = input(i, scratch);
    lengths[i] = in.size();
    deflate_one(in.data(), in.size(), level, i + 1 == count, pieces[i]);
  });
  std::size_t total = 2 + 4;
  for (const Piece& p : pieces) {
    if (!p.ok) return {};
    total += p.bytes.size();
  }
  std::vector<uint8_t> out;
  out.reserve(total);
  // zlib header: deflate with a 32 KiB window, and the level class the
  // header names (as libdeflate's own zlib streams do).
  out.push_back(0x78);
  out.push_back(level >= 7 ? 0xDA : level == 6 ? 0x9C : level >= 2 ? 0x5E : 0x01);
  uLong adler = 1;
  for (std::size_t i = 0; i < count; ++i) {
    out.insert(out.end(), pieces[i].bytes.begin(), pieces[i].bytes.end());
    std::vector<uint8_t>().swap(pieces[i].bytes);
    adler = adler32_combine(adler, pieces[i].adler, z_off_t(lengths[i]));
  }
  put_be32(out, uint32_t(adler));
  return out;
}

}  // namespace

std::vector<uint8_t> filter_image(const uint8_t* samples, uint32_t width, uint32_t height, int channels,
                                  int bits) {
  const std::size_t bpp = std::size_t(channels) * std::size_t(bits / 8);
  const std::size_t row_bytes = std::size_t(width) * bpp;
  std::vector<uint8_t> out(std::size_t(height) * (row_bytes + 1));
  quiba::pool::parallel_ranges(0, height, 16, [&](std::size_t lo, std::size_t hi) {
    std::vector<uint8_t> cur, prev, scratch;
    filter_rows(samples, row_bytes, row_bytes, bpp, bits, lo, hi, out.data() + lo * (row_bytes + 1), cur, prev,
                scratch);
  });
  return out;
}

std::vector<uint8_t> deflate_pieces(const uint8_t* data, std::size_t size, int level, std::size_t piece_bytes) {
  if (piece_bytes == 0) piece_bytes = kPieceBytes;
  const std::size_t count = (size + piece_bytes - 1) / piece_bytes;
  return join_pieces(count, [&](std::size_t i, std::vector<uint8_t>&) {
    const std::size_t begin = std::min(size, i * piece_bytes);
    return std::span<const uint8_t>(data + begin, std::min(size, begin + piece_bytes) - begin);
  }, level);
}

std::vector<uint8_t> deflate_rows(const uint8_t* first, std::size_t stride, std::size_t row_bytes, std::size_t rows,
                                  std::size_t bpp, int bits, int level) {
  // Each piece filters its own rows (about kPieceBytes of them), so the
  // filtered rows are never held all at once.
  const std::size_t per_piece = std::max<std::size_t>(1, kPieceBytes / (row_bytes + 1));
  return join_pieces((rows + per_piece - 1) / per_piece, [&](std::size_t i, std::vector<uint8_t>& buf) {
    const std::size_t lo = i * per_piece, hi = std::min(rows, lo + per_piece);
    buf.resize((hi - lo) * (row_bytes + 1));
    std::vector<uint8_t> cur, prev, scratch;
    filter_rows(first, stride, row_bytes, bpp, bits, lo, hi, buf.data(), cur, prev, scratch);
    return std::span<const uint8_t>(buf);
  }, level);
}

std::vector<uint8_t> encode(const uint8_t* samples, uint32_t width, uint32_t height, int channels, int bits) {
  const std::size_t row_bytes = std::size_t(width) * std::size_t(channels) * std::size_t(bits / 8);
  const std::vector<uint8_t> z =
      deflate_rows(samples, row_bytes, row_bytes, height, std::size_t(channels) * std::size_t(bits / 8), bits,
                   kStillLevel);
  if (z.empty()) return {};
  static constexpr std::array<uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> out(kSignature.begin(), kSignature.end());
  out.reserve(z.size() + (z.size() >> 20) * 12 + 64);
  std::vector<uint8_t> ihdr;
  put_be32(ihdr, width);
  put_be32(ihdr, height);
  ihdr.push_back(uint8_t(bits));
  ihdr.push_back(channels == 4 ? 6 : 2);  // RGBA or RGB
  ihdr.push_back(0);                       // deflate
  ihdr.push_back(0);                       // adaptive filtering
  ihdr.push_back(0);                       // not interlaced
  put_chunk(out, "IHDR", ihdr.data(), ihdr.size());
  // IDAT chunks of at most 1 MiB each.
  constexpr std::size_t kIdat = std::size_t(1) << 20;
  for (std::size_t at = 0; at < z.size(); at += kIdat)
    put_chunk(out, "IDAT", z.data() + at, std::min(kIdat, z.size() - at));
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace ops::codec::png_write
