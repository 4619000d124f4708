#include "ops/codecs/png_write.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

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


struct Block {
  std::vector<uint8_t> bytes;
  uLong adler = 1;
  bool ok = true;
};

void deflate_one(const std::vector<uint8_t>& data, std::size_t begin, std::size_t end, bool last, Block& b) {
  z_stream zs{};
  // The settings the PNG reference library uses for filtered rows.
  if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) {
    b.ok = false;
    return;
  }
  if (begin > 0) {
    const std::size_t dict = std::min(kDictionaryBytes, begin);
    deflateSetDictionary(&zs, data.data() + begin - dict, uInt(dict));
  }
  const std::size_t n = end - begin;
  b.bytes.resize(deflateBound(&zs, uLong(n)) + 64);
  zs.next_in = const_cast<Bytef*>(data.data() + begin);
  zs.avail_in = uInt(n);
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  std::size_t written = 0;
  for (;;) {
    zs.next_out = b.bytes.data() + written;
    zs.avail_out = uInt(b.bytes.size() - written);
    const int rc = deflate(&zs, flush);
    written = b.bytes.size() - zs.avail_out;
    if (rc == Z_STREAM_ERROR) {
      b.ok = false;
      break;
    }
    if (last ? rc == Z_STREAM_END : (zs.avail_in == 0 && zs.avail_out != 0)) break;
    b.bytes.resize(b.bytes.size() * 2);
  }
  deflateEnd(&zs);
  b.bytes.resize(written);
  b.adler = adler32_z(1L, data.data() + begin, n);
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

std::vector<uint8_t> filter_image(const uint8_t* samples, uint32_t width, uint32_t height, int channels,
                                  int bits) {
  const std::size_t bpp = std::size_t(channels) * std::size_t(bits / 8);
  const std::size_t row_bytes = std::size_t(width) * bpp;
  std::vector<uint8_t> out(std::size_t(height) * (row_bytes + 1));
  quiba::pool::parallel_ranges(0, height, 16, [&](std::size_t lo, std::size_t hi) {
    std::vector<uint8_t> cur(row_bytes), prev(row_bytes), scratch;
    for (std::size_t y = lo; y < hi; ++y) {
      png_order(samples + y * row_bytes, row_bytes, bits, cur.data());
      if (y > 0) png_order(samples + (y - 1) * row_bytes, row_bytes, bits, prev.data());
      filter_row_adaptive(cur.data(), y > 0 ? prev.data() : nullptr, row_bytes, bpp,
                          out.data() + y * (row_bytes + 1), scratch);
    }
  });
  return out;
}

std::vector<uint8_t> deflate_blocks(const std::vector<uint8_t>& data, std::size_t block_bytes) {
  if (block_bytes == 0) block_bytes = kBlockBytes;
  const std::size_t count = std::max<std::size_t>(1, (data.size() + block_bytes - 1) / block_bytes);
  std::vector<Block> blocks(count);
  quiba::pool::parallel_for(0, count, [&](std::size_t i) {
    const std::size_t begin = i * block_bytes;
    const std::size_t end = std::min(data.size(), begin + block_bytes);
    deflate_one(data, begin, end, i + 1 == count, blocks[i]);
  });
  std::size_t total = 2 + 4;
  for (const Block& b : blocks) {
    if (!b.ok) return {};
    total += b.bytes.size();
  }
  std::vector<uint8_t> out;
  out.reserve(total);
  // zlib header: deflate with a 32 KiB window, maximum compression.
  out.push_back(0x78);
  out.push_back(0xDA);
  uLong adler = 1;
  for (std::size_t i = 0; i < count; ++i) {
    out.insert(out.end(), blocks[i].bytes.begin(), blocks[i].bytes.end());
    const std::size_t begin = i * block_bytes;
    const std::size_t len = std::min(data.size(), begin + block_bytes) - begin;
    adler = adler32_combine(adler, blocks[i].adler, z_off_t(len));
  }
  put_be32(out, uint32_t(adler));
  return out;
}

std::vector<uint8_t> encode(const uint8_t* samples, uint32_t width, uint32_t height, int channels, int bits) {
  const std::vector<uint8_t> z = deflate_blocks(filter_image(samples, width, height, channels, bits));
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
