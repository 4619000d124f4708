#include "seal/c2pa/container.h"

#include <zlib.h>

#include <algorithm>
#include <set>
#include <vector>

#include "base/containers.h"
#include "seal/c2pa/bmff.h"

namespace seal::container {

void Placed::add(std::string_view view) {
  if (view.empty()) return;
  pieces_.push_back(view);
  size_ += view.size();
}

void Placed::add_owned(std::string bytes) {
  if (bytes.empty()) return;
  owned_.push_back(std::move(bytes));
  add(owned_.back());
}

std::string Placed::bytes() const {
  std::string out;
  out.reserve(size_);
  for (const std::string_view p : pieces_) out += p;
  return out;
}

void Placed::for_each_outside(const std::function<void(std::string_view)>& feed) const {
  const std::size_t end = start + length;
  std::size_t at = 0;
  for (const std::string_view p : pieces_) {
    const std::size_t p_end = at + p.size();
    // The parts of [at, p_end) before and after [start, end).
    if (at < start) feed(p.substr(0, std::min(p_end, start) - at));
    if (p_end > end) feed(p.substr(std::max(at, end) - at));
    at = p_end;
  }
}

namespace {

constexpr std::string_view kJpeg = "image/jpeg";
constexpr std::string_view kPng = "image/png";
constexpr std::string_view kWebp = "image/webp";
constexpr std::string_view kTiff = "image/tiff";
constexpr std::string_view kAvif = "image/avif";
constexpr std::string_view kHeic = "image/heic";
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

void put_le(std::string& out, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

quiba::ByteView view_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

quiba::Status whole(const std::string& damage) {
  if (!damage.empty()) return quiba::fail(damage);
  return {};
}

// What a walk over a container finds, when the container must be whole (to
// be written): its damage is the failure.
template <typename Walk>
auto whole_walk(std::string_view f, Walk walk) -> quiba::Result<decltype(walk(f, std::declval<std::string&>()))> {
  std::string damage;
  auto pieces = walk(f, damage);
  QUIBA_TRY_STATUS(whole(damage));
  return pieces;
}

// ---- JPEG: APP11 segments of JPEG XT boxes ----

constexpr std::string_view kJpegStoreCut = "JPEG: the manifest store is cut short";
constexpr std::string_view kPngStoreCut = "PNG: the manifest store is cut short";
constexpr std::string_view kWebpStoreCut = "WebP: the manifest store is cut short";

struct Segment {
  uint8_t marker = 0;
  std::size_t start = 0;
  std::size_t end = 0;  // one past the segment
};

// The marker segments before the scan data (the SOS segment is the last one
// listed), as far as they fit the file; `damage` tells where they stop fitting.
std::vector<Segment> jpeg_segments(std::string_view f, std::string& damage) {
  std::vector<Segment> segs;
  if (f.size() < 2 || static_cast<uint8_t>(f[0]) != 0xFF || static_cast<uint8_t>(f[1]) != 0xD8) {
    damage = "JPEG: no start of image";
    return segs;
  }
  std::size_t at = 2;
  while (true) {
    if (at + 2 > f.size()) {
      damage = "JPEG: marker segments run past the end";
      return segs;
    }
    if (static_cast<uint8_t>(f[at]) != 0xFF) {
      damage = "JPEG: marker expected at byte " + std::to_string(at);
      return segs;
    }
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
    if (at + 4 > f.size()) {
      damage = "JPEG: marker segments run past the end";
      return segs;
    }
    const std::size_t len = be(f, at + 2, 2);
    if (len < 2 || at + 2 + len > f.size()) {
      // A box segment cut short is most likely a store cut short.
      const bool box = marker == 0xEB && f.substr(at + 4, 2) == "JP";
      damage = box ? kJpegStoreCut : "JPEG: segment length past the end";
      return segs;
    }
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

quiba::Result<Search> jpeg_find(std::string_view f) {
  Search search;
  const auto segs = jpeg_segments(f, search.damage);
  if (search.damage == kJpegStoreCut) return quiba::fail(search.damage);
  const auto pieces = jumbf_pieces(f, segs);
  int firsts = 0;
  for (const JpegPiece& p : pieces) firsts += is_c2pa_first(p) ? 1 : 0;
  if (firsts > 1) return quiba::fail("JPEG: more than one manifest store");
  for (const JpegPiece& first : pieces) {
    if (!is_c2pa_first(first)) continue;
    Found fd;
    fd.start = first.seg.start;
    std::size_t end = first.seg.end;
    std::size_t size = first.payload.size() - 8;
    std::vector<std::string_view> rest;
    uint32_t next = 2;
    for (const JpegPiece& p : pieces) {
      if (p.instance != first.instance || p.sequence == 1) continue;
      if (p.sequence != next || p.payload.size() < 16) return quiba::fail("JPEG: manifest store segments out of order");
      rest.push_back(p.payload.substr(16));
      size += rest.back().size();
      end = p.seg.end;
      ++next;
    }
    fd.store.reserve(size);
    fd.store = first.payload.substr(8);
    for (const std::string_view r : rest) fd.store += r;
    fd.length = end - fd.start;
    search.found = std::move(fd);
  }
  return search;
}

// A JPEG's multi-picture index (an APP2 segment "MPF") names the primary
// image's size in its first entry; the segment with that size changed by
// `growth`, or nothing when the segment is not such an index or does not read.
std::optional<std::string> mpf_resized(std::string_view segment, int64_t growth) {
  constexpr std::size_t kBlock = 8;  // FF E2, Lp, "MPF\0"
  if (segment.size() < kBlock + 8 || segment.substr(4, 4) != std::string_view("MPF\0", 4)) return std::nullopt;
  const std::string_view block = segment.substr(kBlock);
  const auto tiff = quiba::containers::Tiff::open(view_of(block));
  if (!tiff) return std::nullopt;
  std::optional<uint32_t> size_at;
  tiff->for_each_entry(tiff->first_directory(), [&](const quiba::containers::TiffEntry& e) {
    if (e.tag != 0xB002 || e.type != 7 || e.count < 16) return true;
    if (const auto at = tiff->u32(e.offset + 8); at && view_of(block).has(uint64_t(*at) + 4, 4)) size_at = *at + 4;
    return false;
  });
  if (!size_at) return std::nullopt;
  const int64_t size = int64_t(*tiff->u32(*size_at)) + growth;
  if (size < 0 || size > int64_t(0xFFFFFFFF)) return std::nullopt;
  std::string out(segment);
  std::string field;
  tiff->big_endian() ? put_be(field, uint32_t(size), 4) : put_le(field, uint32_t(size), 4);
  out.replace(kBlock + *size_at, 4, field);
  return out;
}

// The first multi-picture index among the segments.
const Segment* mpf_segment(std::string_view f, const std::vector<Segment>& segs) {
  for (const Segment& s : segs) {
    if (s.marker == 0xE2 && f.substr(s.start + 4, 4) == std::string_view("MPF\0", 4)) return &s;
  }
  return nullptr;
}

quiba::Result<std::string> jpeg_without(std::string_view f) {
  const auto segs = QUIBA_TRY(whole_walk(f, jpeg_segments));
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
  // The primary image shrank by what was taken out of it.
  const std::vector<Segment> left = QUIBA_TRY(whole_walk(out, jpeg_segments));
  if (const Segment* mpf = mpf_segment(out, left)) {
    const std::string_view seg = std::string_view(out).substr(mpf->start, mpf->end - mpf->start);
    if (auto resized = mpf_resized(seg, int64_t(out.size()) - int64_t(f.size())))
      out.replace(mpf->start, resized->size(), *resized);
  }
  return out;
}

quiba::Result<Placed> jpeg_place(std::string_view f, std::string_view store) {
  const auto segs = QUIBA_TRY(whole_walk(f, jpeg_segments));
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
  const int64_t growth = int64_t(segments.size());
  p.add(f.substr(0, at));
  p.add_owned(std::move(segments));
  // The multi-picture index comes after the leading APP0/APP1 segments; the
  // primary image grows by the store, the other images keep their offsets
  // (they count from the index, which moves with them).
  const Segment* mpf = mpf_segment(f, segs);
  std::optional<std::string> resized;
  if (mpf && mpf->start >= at) resized = mpf_resized(f.substr(mpf->start, mpf->end - mpf->start), growth);
  if (resized) {
    p.add(f.substr(at, mpf->start - at));
    p.add_owned(std::move(*resized));
    p.add(f.substr(mpf->end));
  } else {
    p.add(f.substr(at));
  }
  return p;
}

// ---- PNG: a caBX chunk ----

struct Chunk {
  std::string type;
  std::size_t start = 0;
  std::size_t end = 0;
  std::string_view data;
  bool crc_ok = true;
};

// The chunks up to IEND, as far as they fit the file; `damage` names the
// first fault: a chunk cut short, a wrong CRC (the walk goes on past it),
// IHDR not first, no IEND.
std::vector<Chunk> png_chunks(std::string_view f, std::string& damage) {
  std::vector<Chunk> out;
  auto note = [&damage](std::string why) {
    if (damage.empty()) damage = std::move(why);
  };
  if (f.size() < 8 || f.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8)) {
    note("PNG: no signature");
    return out;
  }
  std::size_t at = 8;
  bool ended = false;
  while (at < f.size() && !ended) {
    if (f.size() - at < 12) {
      note("PNG: chunk runs past the end");
      break;
    }
    const std::size_t len = be(f, at, 4);
    if (len > f.size() - at - 12) {
      note(f.substr(at + 4, 4) == "caBX" ? std::string(kPngStoreCut) : "PNG: chunk length past the end");
      break;
    }
    Chunk c{std::string(f.substr(at + 4, 4)), at, at + 12 + len, f.substr(at + 8, len)};
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(f.data() + at + 4),
                            static_cast<uInt>(4 + len));
    c.crc_ok = static_cast<uint32_t>(crc) == be(f, at + 8 + len, 4);
    if (!c.crc_ok) note("PNG: chunk " + c.type + " has a wrong CRC");
    ended = c.type == "IEND";
    out.push_back(std::move(c));
    at += 12 + len;
  }
  if (!out.empty() && out.front().type != "IHDR") note("PNG: IHDR is not the first chunk");
  if (!ended) note("PNG: no IEND chunk");
  return out;
}

quiba::Result<Search> png_find(std::string_view f) {
  Search search;
  const auto chunks = png_chunks(f, search.damage);
  if (search.damage == kPngStoreCut) return quiba::fail(search.damage);
  for (const Chunk& c : chunks) {
    if (c.type != "caBX") continue;
    if (search.found) return quiba::fail("PNG: more than one manifest store");
    if (!c.crc_ok) search.store_damage = "PNG: chunk caBX has a wrong CRC";
    search.found = Found{std::string(c.data), c.start, c.end - c.start};
  }
  return search;
}

quiba::Result<std::string> png_without(std::string_view f) {
  const auto chunks = QUIBA_TRY(whole_walk(f, png_chunks));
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
  const auto chunks = QUIBA_TRY(whole_walk(f, png_chunks));
  if (store.size() > 0x7FFFFFFF) return quiba::fail("manifest store too large");
  std::string chunk;
  put_be(chunk, static_cast<uint32_t>(store.size()), 4);
  chunk += "caBX";
  chunk += store;
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(chunk.data() + 4),
                          static_cast<uInt>(chunk.size() - 4));
  put_be(chunk, static_cast<uint32_t>(crc), 4);
  // After IHDR; after an eXIf chunk that precedes the image data, since EXIF
  // readers do not look for it behind a chunk they do not know.
  std::size_t at = chunks.front().end;
  for (const Chunk& c : chunks) {
    if (c.type == "IDAT") break;
    if (c.type == "eXIf") at = c.end;
  }
  Placed p;
  p.start = at;
  p.length = chunk.size();
  p.add(f.substr(0, at));
  p.add_owned(std::move(chunk));
  p.add(f.substr(at));
  return p;
}

// ---- WebP: a "C2PA" chunk at the end of the RIFF body ----

struct RiffPiece {
  std::string fourcc;
  std::size_t start = 0;  // in the file
  std::size_t end = 0;    // past the pad byte
  std::string_view data;
};

std::vector<RiffPiece> webp_chunks(std::string_view f, std::string& damage) {
  std::vector<RiffPiece> out;
  if (f.size() < 12 || f.substr(0, 4) != "RIFF" || f.substr(8, 4) != "WEBP") {
    damage = "WebP: no RIFF header";
    return out;
  }
  const std::size_t riff_end = std::size_t(8) + view_of(f).le32(4).value_or(0);
  if (riff_end > f.size() + 1 || riff_end < 12) {
    damage = "WebP: RIFF size does not fit the file";
    return out;
  }
  const std::string_view body = f.substr(12, std::min(riff_end, f.size()) - 12);
  const auto end = quiba::containers::for_each_riff_chunk(view_of(body), [&](const quiba::containers::RiffChunk& c) {
    const std::size_t data_at = 12 + c.offset + 8;
    out.push_back({std::string(c.fourcc), 12 + c.offset, std::min(12 + c.end, f.size()), f.substr(data_at, c.data.size())});
    return true;
  });
  if (end != quiba::containers::WalkEnd::End) {
    // The chunk that does not fit starts where the last one that did ends.
    const std::size_t at = out.empty() ? 12 : out.back().end;
    damage = f.substr(at, 4) == "C2PA" ? kWebpStoreCut : "WebP: chunk runs past the end";
  } else if (out.empty()) {
    damage = "WebP: no image chunk";
  }
  return out;
}

quiba::Result<Search> webp_find(std::string_view f) {
  Search search;
  const auto chunks = webp_chunks(f, search.damage);
  if (search.damage == kWebpStoreCut) return quiba::fail(search.damage);
  for (const RiffPiece& c : chunks) {
    if (c.fourcc != "C2PA") continue;
    if (search.found) return quiba::fail("WebP: more than one manifest store");
    // The pad byte of an odd store is not part of the range.
    search.found = Found{std::string(c.data), c.start, 8 + c.data.size()};
  }
  return search;
}

// The RIFF header of a file whose chunks take `chunks_size` bytes.
std::string riff_header(std::size_t chunks_size) {
  std::string out = "RIFF";
  put_le(out, static_cast<uint32_t>(4 + chunks_size), 4);
  out += "WEBP";
  return out;
}

quiba::Result<std::string> webp_without(std::string_view f) {
  const auto chunks = QUIBA_TRY(whole_walk(f, webp_chunks));
  std::string body;
  for (const RiffPiece& c : chunks) {
    if (c.fourcc != "C2PA") body += f.substr(c.start, c.end - c.start);
  }
  if (body.size() % 2) body.push_back('\0');  // a last chunk cut before its pad byte
  return riff_header(body.size()) + body;
}

// The VP8X chunk a simple (VP8 or VP8L) file needs to carry other chunks:
// the canvas size and alpha flag read from the image chunk.
quiba::Result<std::string> vp8x_for(const RiffPiece& image, const std::vector<RiffPiece>& chunks) {
  const quiba::ByteView d = view_of(image.data);
  uint32_t width = 0, height = 0;
  uint8_t flags = 0;
  if (image.fourcc == "VP8 ") {
    if (d.size() < 10 || d[3] != 0x9D || d[4] != 0x01 || d[5] != 0x2A) return quiba::fail("WebP: VP8 frame header missing");
    width = *d.le16(6) & 0x3FFFu;
    height = *d.le16(8) & 0x3FFFu;
  } else {
    if (d.size() < 5 || d[0] != 0x2F) return quiba::fail("WebP: VP8L header missing");
    const uint32_t bits = *d.le32(1);
    width = (bits & 0x3FFFu) + 1;
    height = ((bits >> 14) & 0x3FFFu) + 1;
    if ((bits >> 28) & 1u) flags |= 0x10;
  }
  if (width == 0 || height == 0) return quiba::fail("WebP: empty image");
  for (const RiffPiece& c : chunks) {
    if (c.fourcc == "EXIF") flags |= 0x08;
    if (c.fourcc == "XMP ") flags |= 0x04;
  }
  std::string out = "VP8X";
  put_le(out, 10, 4);
  out.push_back(static_cast<char>(flags));
  out.append(3, '\0');
  put_le(out, width - 1, 3);
  put_le(out, height - 1, 3);
  return out;
}

// A file without store: simple files become extended ones first, since
// only those may carry chunks beyond the image.
quiba::Result<Placed> webp_place(std::string_view f, std::string_view store) {
  const auto chunks = QUIBA_TRY(whole_walk(f, webp_chunks));
  if (store.size() > 0x7FFFFFF0u || f.size() > 0x7FFFFFF0u - store.size()) return quiba::fail("manifest store too large");
  std::string head;
  const RiffPiece& image = chunks.front();
  if (image.fourcc == "VP8 " || image.fourcc == "VP8L") head = QUIBA_TRY(vp8x_for(image, chunks));
  else if (image.fourcc != "VP8X") return quiba::fail("WebP: unknown first chunk");
  std::size_t body_size = head.size();
  for (const RiffPiece& c : chunks) body_size += c.end - c.start;
  const bool pad_body = body_size % 2;
  body_size += pad_body ? 1 : 0;
  std::string chunk = "C2PA";
  put_le(chunk, static_cast<uint32_t>(store.size()), 4);
  chunk += store;
  if (store.size() % 2) chunk.push_back('\0');
  Placed p;
  p.start = 12 + body_size;
  p.length = 8 + store.size();
  p.add_owned(riff_header(body_size + chunk.size()) + head);
  // The chunks lie one after another in the file, so their bytes are one run.
  p.add(f.substr(chunks.front().start, chunks.back().end - chunks.front().start));
  if (pad_body) p.add_owned(std::string(1, '\0'));
  p.add_owned(std::move(chunk));
  return p;
}

// ---- TIFF: a directory entry of tag 52545 in the first directory ----

constexpr uint16_t kStoreTag = 52545;
constexpr uint16_t kUndefined = 7;
// Directories followed at most, so that a circle of links ends.
constexpr int kMaxDirectories = 256;

struct TiffStore {
  std::size_t entry = 0;     // offset of the directory entry
  std::size_t directory = 0;
  std::size_t start = 0;
  std::size_t length = 0;
};

// Every store entry in the chain of directories, as far as the chain can be
// followed; `damage` tells where it cannot.
quiba::Result<std::vector<TiffStore>> tiff_stores(std::string_view f, std::string& damage) {
  std::vector<TiffStore> out;
  const auto t = quiba::containers::Tiff::open(view_of(f));
  if (!t) {
    damage = "TIFF: no header";
    return out;
  }
  if (t->first_directory() == 0) {
    damage = "TIFF: no first directory";
    return out;
  }
  std::set<uint32_t> seen;
  uint32_t dir = t->first_directory();
  for (int n = 0; dir != 0; ++n) {
    if (n == kMaxDirectories || !seen.insert(dir).second) {
      damage = "TIFF: directories link in a circle";
      break;
    }
    bool bad = false;
    const bool fits = t->for_each_entry(dir, [&](const quiba::containers::TiffEntry& e) {
      if (e.tag != kStoreTag) return true;
      const uint32_t at = e.count <= 4 ? uint32_t(e.offset + 8) : t->u32(e.offset + 8).value_or(0);
      if ((e.type != kUndefined && e.type != 1) || !view_of(f).has(at, e.count)) {
        bad = true;
        return false;
      }
      out.push_back({e.offset, dir, at, e.count});
      return true;
    });
    const auto next = t->next_directory(dir);
    if (!fits || !next) {
      damage = "TIFF: directory runs past the end";
      break;
    }
    if (bad) return quiba::fail("TIFF: manifest store entry points outside the file");
    dir = *next;
  }
  return out;
}

quiba::Result<std::vector<TiffStore>> tiff_whole_stores(std::string_view f) {
  std::string damage;
  std::vector<TiffStore> stores = QUIBA_TRY(tiff_stores(f, damage));
  QUIBA_TRY_STATUS(whole(damage));
  return stores;
}

quiba::Result<Search> tiff_find(std::string_view f) {
  Search search;
  const auto stores = QUIBA_TRY(tiff_stores(f, search.damage));
  if (stores.size() > 1) return quiba::fail("TIFF: more than one manifest store");
  if (!stores.empty()) {
    const TiffStore& s = stores.front();
    search.found = Found{std::string(f.substr(s.start, s.length)), s.start, s.length};
  }
  return search;
}

quiba::Result<std::string> tiff_without(std::string_view f) {
  auto stores = QUIBA_TRY(tiff_whole_stores(f));
  const bool big = quiba::containers::Tiff::open(view_of(f))->big_endian();
  std::string out(f);
  // Later entries first, so that the offsets of earlier ones stay right.
  std::sort(stores.begin(), stores.end(), [](const TiffStore& a, const TiffStore& b) { return a.entry > b.entry; });
  std::size_t cut = out.size();
  for (const TiffStore& s : stores) {
    // The entry leaves its directory; the directory keeps its place and
    // ends with 12 unused bytes.
    const auto hi = static_cast<uint8_t>(out[s.directory + (big ? 0 : 1)]);
    const auto lo = static_cast<uint8_t>(out[s.directory + (big ? 1 : 0)]);
    const auto count = static_cast<uint16_t>((hi << 8) | lo);
    const std::size_t dir_end = s.directory + 2 + std::size_t(count) * 12 + 4;
    out.erase(s.entry, 12);
    out.insert(dir_end - 12, 12, '\0');
    const auto fewer = static_cast<uint16_t>(count - 1);
    out[s.directory + (big ? 0 : 1)] = static_cast<char>(fewer >> 8);
    out[s.directory + (big ? 1 : 0)] = static_cast<char>(fewer & 0xFF);
    // A store at the very end (where sealing writes it) goes with its entry.
    const std::size_t after = f.size() - s.start - s.length;
    if (after == 0 || (after == 1 && f.back() == '\0')) cut = s.start;
  }
  out.resize(cut);
  return out;
}

// Where the first directory may be written again in its place: when it is
// the last thing in the file (nothing but zero bytes after it) and none of
// its values lie behind it. Sealing writes its copy there, so sealing again
// reuses the place instead of leaving another directory behind.
std::optional<std::size_t> tiff_reusable_directory(const quiba::containers::Tiff& t, std::string_view f) {
  const uint32_t first = t.first_directory();
  const auto count = t.u16(first);
  if (!count || first < 8) return std::nullopt;
  const std::size_t end = std::size_t(first) + 2 + std::size_t(*count) * 12 + 4;
  if (end > f.size() || f.find_first_not_of('\0', end) != std::string_view::npos) return std::nullopt;
  static constexpr uint32_t kTypeSize[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
  bool inside = true;
  t.for_each_entry(first, [&](const quiba::containers::TiffEntry& e) {
    const uint64_t bytes = uint64_t(e.count) * (e.type < std::size(kTypeSize) ? kTypeSize[e.type] : 1);
    if (bytes > 4 && t.u32(e.offset + 8).value_or(0) + bytes > first) inside = false;
    return inside;
  });
  if (!inside) return std::nullopt;
  return first;
}

// A copy of the first directory with the store entry added goes to the end
// of the file, then the store; the header points at the copy. Every other
// offset stays where it was.
quiba::Result<Placed> tiff_place(std::string_view f, std::string_view store) {
  QUIBA_TRY(tiff_whole_stores(f));
  const auto t = *quiba::containers::Tiff::open(view_of(f));
  std::vector<std::string> entries;
  const uint32_t first = t.first_directory();
  const bool fits = t.for_each_entry(first, [&](const quiba::containers::TiffEntry& e) {
    entries.emplace_back(f.substr(e.offset, 12));
    return true;
  });
  if (!fits || entries.size() >= 0xFFFF) return quiba::fail("TIFF: first directory runs past the end");
  const uint32_t next = t.next_directory(first).value_or(0);
  const bool big = t.big_endian();
  auto put = [big](std::string& out, uint32_t v, int n) { big ? put_be(out, v, n) : put_le(out, v, n); };
  const std::optional<std::size_t> reuse = tiff_reusable_directory(t, f);
  const std::string_view kept = reuse ? f.substr(0, *reuse) : f;
  const std::size_t dir_at = kept.size() + (kept.size() % 2);
  const std::size_t dir_len = 2 + 12 * (entries.size() + 1) + 4;
  const std::size_t store_at = dir_at + dir_len;
  if (store.size() > 0xFFFFFFFFu || store_at + store.size() > 0xFFFFFFFFu) return quiba::fail("TIFF: file too large");
  std::string entry;
  put(entry, kStoreTag, 2);
  put(entry, kUndefined, 2);
  put(entry, static_cast<uint32_t>(store.size()), 4);
  put(entry, static_cast<uint32_t>(store_at), 4);
  auto tag_of = [big](const std::string& e) {
    return big ? (uint8_t(e[0]) << 8) | uint8_t(e[1]) : (uint8_t(e[1]) << 8) | uint8_t(e[0]);
  };
  const auto where = std::find_if(entries.begin(), entries.end(), [&](const std::string& e) { return tag_of(e) > kStoreTag; });
  entries.insert(where, entry);
  std::string tail;
  tail.reserve(1 + dir_len + store.size());
  if (kept.size() % 2) tail.push_back('\0');
  put(tail, static_cast<uint32_t>(entries.size()), 2);
  for (const std::string& e : entries) tail += e;
  put(tail, next, 4);
  tail += store;
  std::string header(kept.substr(0, 4));
  put(header, static_cast<uint32_t>(dir_at), 4);
  Placed p;
  p.start = store_at;
  p.length = store.size();
  p.add_owned(std::move(header));
  p.add(kept.substr(8));
  p.add_owned(std::move(tail));
  return p;
}

}  // namespace

bool supported(std::string_view mime) {
  return mime == kJpeg || mime == kPng || mime == kWebp || mime == kTiff || uses_bmff_hash(mime);
}

bool uses_bmff_hash(std::string_view mime) { return mime == kAvif || mime == kHeic; }

quiba::Result<Search> find_store(std::string_view mime, std::string_view file) {
  if (mime == kJpeg) return jpeg_find(file);
  if (mime == kPng) return png_find(file);
  if (mime == kWebp) return webp_find(file);
  if (mime == kTiff) return tiff_find(file);
  if (uses_bmff_hash(mime)) return bmff::find(file);
  return quiba::fail(std::string(mime) + " is not supported");
}

quiba::Result<std::string> without_store(std::string_view mime, std::string_view file) {
  if (mime == kJpeg) return jpeg_without(file);
  if (mime == kPng) return png_without(file);
  if (mime == kWebp) return webp_without(file);
  if (mime == kTiff) return tiff_without(file);
  if (uses_bmff_hash(mime)) return bmff::without(file);
  return quiba::fail(std::string(mime) + " is not supported");
}

quiba::Result<Placed> place_store(std::string_view mime, std::string_view file, std::string_view store) {
  if (mime == kJpeg) return jpeg_place(file, store);
  if (mime == kPng) return png_place(file, store);
  if (mime == kWebp) return webp_place(file, store);
  if (mime == kTiff) return tiff_place(file, store);
  if (uses_bmff_hash(mime)) return bmff::place(file, store);
  return quiba::fail(std::string(mime) + " is not supported");
}

std::optional<std::string> placement_fault(std::string_view mime, std::string_view file) {
  const auto search = find_store(mime, file);
  if (!search.ok()) return search.error();
  if (!search->damage.empty()) return search->damage;
  std::string cleaned;
  if (search->found) {
    auto without = without_store(mime, file);
    if (!without.ok()) return without.error();
    cleaned = std::move(*without);
    file = cleaned;
  }
  // Any store will do to see whether the container takes one.
  const auto placed = place_store(mime, file, std::string(16, '\0'));
  if (!placed.ok()) return placed.error();
  return std::nullopt;
}

}  // namespace seal::container
