#include "seal/c2pa/container.h"

#include <zlib.h>

#include <set>
#include <vector>

namespace seal::container {
namespace {

constexpr std::string_view kJpeg = "image/jpeg";
constexpr std::string_view kPng = "image/png";
// The JPEG box instance number of our stores, and how much of a store goes
// into one APP11 segment.
constexpr uint16_t kInstance = 0x0211;
constexpr std::size_t kChunk = 64000;

uint32_t be(std::string_view b, std::size_t at, std::size_t n) {
  uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}

void put_be(std::string& out, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

struct Segment {
  uint8_t marker = 0;
  std::size_t start = 0;
  std::size_t end = 0;  // one past the segment
};

// The marker segments before the scan data (the SOS segment is the last one
// listed), or a reason when they do not fit the file.
quiba::Result<std::vector<Segment>> jpeg_segments(std::string_view f) {
  if (f.size() < 2 || static_cast<uint8_t>(f[0]) != 0xFF || static_cast<uint8_t>(f[1]) != 0xD8)
    return quiba::fail("JPEG: no start of image");
  std::vector<Segment> segs;
  std::size_t at = 2;
  while (true) {
    if (at + 2 > f.size()) return quiba::fail("JPEG: marker segments run past the end");
    if (static_cast<uint8_t>(f[at]) != 0xFF) return quiba::fail("JPEG: marker expected at byte " + std::to_string(at));
    const auto marker = static_cast<uint8_t>(f[at + 1]);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xD9 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      segs.push_back({marker, at, at + 2});
      if (marker == 0xD9) return segs;
      at += 2;
      continue;
    }
    if (at + 4 > f.size()) return quiba::fail("JPEG: marker segments run past the end");
    const std::size_t len = be(f, at + 2, 2);
    if (len < 2 || at + 2 + len > f.size()) return quiba::fail("JPEG: segment length past the end");
    segs.push_back({marker, at, at + 2 + len});
    at += 2 + len;
    if (marker == 0xDA) return segs;
  }
}

struct JpegPiece {
  Segment seg;
  uint16_t instance = 0;
  uint32_t sequence = 0;
  std::string_view payload;  // after Lp
};

std::vector<JpegPiece> jumbf_pieces(std::string_view f, const std::vector<Segment>& segs) {
  std::vector<JpegPiece> out;
  for (const Segment& s : segs) {
    if (s.marker != 0xEB || s.end - s.start < 12) continue;
    const std::string_view payload = f.substr(s.start + 4, s.end - s.start - 4);
    if (payload.substr(0, 2) != "JP") continue;
    out.push_back({s, static_cast<uint16_t>(be(payload, 2, 2)), be(payload, 4, 4), payload});
  }
  return out;
}

bool is_c2pa_first(const JpegPiece& p) { return p.sequence == 1 && p.payload.size() >= 28 && p.payload.substr(24, 4) == "c2pa"; }

quiba::Result<std::optional<Found>> jpeg_find(std::string_view f) {
  const auto segs = QUIBA_TRY(jpeg_segments(f));
  const auto pieces = jumbf_pieces(f, segs);
  int firsts = 0;
  for (const JpegPiece& p : pieces) firsts += is_c2pa_first(p) ? 1 : 0;
  if (firsts > 1) return quiba::fail("JPEG: more than one manifest store");
  std::optional<Found> found;
  for (const JpegPiece& first : pieces) {
    if (!is_c2pa_first(first)) continue;
    Found fd;
    fd.store = std::string(first.payload.substr(8));
    fd.start = first.seg.start;
    std::size_t end = first.seg.end;
    uint32_t next = 2;
    for (const JpegPiece& p : pieces) {
      if (p.instance != first.instance || p.sequence == 1) continue;
      if (p.sequence != next || p.payload.size() < 16) return quiba::fail("JPEG: manifest store segments out of order");
      fd.store += p.payload.substr(16);
      end = p.seg.end;
      ++next;
    }
    fd.length = end - fd.start;
    found = std::move(fd);
  }
  return found;
}

quiba::Result<std::string> jpeg_without(std::string_view f) {
  const auto segs = QUIBA_TRY(jpeg_segments(f));
  const auto pieces = jumbf_pieces(f, segs);
  std::set<uint16_t> instances;
  for (const JpegPiece& p : pieces) {
    if (is_c2pa_first(p)) instances.insert(p.instance);
  }
  std::string out;
  out.reserve(f.size());
  std::size_t copied = 0;
  for (const JpegPiece& p : pieces) {
    if (!instances.count(p.instance)) continue;
    out += f.substr(copied, p.seg.start - copied);
    copied = p.seg.end;
  }
  out += f.substr(copied);
  return out;
}

quiba::Result<Placed> jpeg_place(std::string_view f, std::string_view store) {
  const auto segs = QUIBA_TRY(jpeg_segments(f));
  std::size_t at = 2;
  for (const Segment& s : segs) {
    if (s.marker != 0xE0 && s.marker != 0xE1) break;
    at = s.end;
  }
  if (store.size() < 8) return quiba::fail("manifest store too small");
  std::string segments;
  uint32_t sequence = 1;
  for (std::size_t off = 0; off < store.size(); off += kChunk, ++sequence) {
    const std::string_view chunk = store.substr(off, kChunk);
    const std::size_t extra = sequence == 1 ? 0 : 8;
    segments.push_back(static_cast<char>(0xFF));
    segments.push_back(static_cast<char>(0xEB));
    put_be(segments, static_cast<uint32_t>(2 + 8 + extra + chunk.size()), 2);
    segments += "JP";
    put_be(segments, kInstance, 2);
    put_be(segments, sequence, 4);
    if (extra) segments += store.substr(0, 8);
    segments += chunk;
  }
  Placed p;
  p.start = at;
  p.length = segments.size();
  p.file.reserve(f.size() + segments.size());
  p.file.append(f.substr(0, at));
  p.file += segments;
  p.file.append(f.substr(at));
  return p;
}

struct Chunk {
  std::string type;
  std::size_t start = 0;
  std::size_t end = 0;
  std::string_view data;
};

quiba::Result<std::vector<Chunk>> png_chunks(std::string_view f) {
  if (f.size() < 8 || f.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8)) return quiba::fail("PNG: no signature");
  std::vector<Chunk> out;
  std::size_t at = 8;
  while (at < f.size()) {
    if (f.size() - at < 12) return quiba::fail("PNG: chunk runs past the end");
    const std::size_t len = be(f, at, 4);
    if (len > f.size() - at - 12) return quiba::fail("PNG: chunk length past the end");
    out.push_back({std::string(f.substr(at + 4, 4)), at, at + 12 + len, f.substr(at + 8, len)});
    at += 12 + len;
    if (out.back().type == "IEND") break;
  }
  if (out.empty() || out.front().type != "IHDR") return quiba::fail("PNG: IHDR is not the first chunk");
  return out;
}

quiba::Result<std::optional<Found>> png_find(std::string_view f) {
  const auto chunks = QUIBA_TRY(png_chunks(f));
  std::optional<Found> found;
  for (const Chunk& c : chunks) {
    if (c.type != "caBX") continue;
    if (found) return quiba::fail("PNG: more than one manifest store");
    found = Found{std::string(c.data), c.start, c.end - c.start};
  }
  return found;
}

quiba::Result<std::string> png_without(std::string_view f) {
  const auto chunks = QUIBA_TRY(png_chunks(f));
  std::string out;
  out.reserve(f.size());
  std::size_t copied = 0;
  for (const Chunk& c : chunks) {
    if (c.type != "caBX") continue;
    out += f.substr(copied, c.start - copied);
    copied = c.end;
  }
  out += f.substr(copied);
  return out;
}

quiba::Result<Placed> png_place(std::string_view f, std::string_view store) {
  const auto chunks = QUIBA_TRY(png_chunks(f));
  if (store.size() > 0x7FFFFFFF) return quiba::fail("manifest store too large");
  std::string chunk;
  put_be(chunk, static_cast<uint32_t>(store.size()), 4);
  chunk += "caBX";
  chunk += store;
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(chunk.data() + 4),
                          static_cast<uInt>(chunk.size() - 4));
  put_be(chunk, static_cast<uint32_t>(crc), 4);
  Placed p;
  p.start = chunks.front().end;
  p.length = chunk.size();
  p.file.reserve(f.size() + chunk.size());
  p.file.append(f.substr(0, p.start));
  p.file += chunk;
  p.file.append(f.substr(p.start));
  return p;
}

}  // namespace

bool supported(std::string_view mime) { return mime == kJpeg || mime == kPng; }

quiba::Result<std::optional<Found>> find_store(std::string_view mime, std::string_view file) {
  if (mime == kJpeg) return jpeg_find(file);
  if (mime == kPng) return png_find(file);
  return quiba::fail(std::string(mime) + " is not supported");
}

quiba::Result<std::string> without_store(std::string_view mime, std::string_view file) {
  if (mime == kJpeg) return jpeg_without(file);
  if (mime == kPng) return png_without(file);
  return quiba::fail(std::string(mime) + " is not supported");
}

quiba::Result<Placed> place_store(std::string_view mime, std::string_view file, std::string_view store) {
  if (mime == kJpeg) return jpeg_place(file, store);
  if (mime == kPng) return png_place(file, store);
  return quiba::fail(std::string(mime) + " is not supported");
}

}  // namespace seal::container
