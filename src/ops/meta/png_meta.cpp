#include "ops/meta/png_meta.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/containers.h"
#include "base/utf8.h"
#include "base/utf8_lossy.h"

namespace ops::png_meta {
namespace {

bool has_signature(std::span<const uint8_t> b) {
  return quiba::ByteView(b).starts_with(0, quiba::containers::kPngSignature);
}

// Calls f(type, data) for every chunk whose data fits, from offset 8.
template <typename F>
void walk(std::span<const uint8_t> b, F&& f) {
  quiba::containers::for_each_png_chunk(b, [&](const quiba::containers::PngChunk& c) {
    return f(reinterpret_cast<const uint8_t*>(c.type.data()), c.data.span());
  });
}

// zlib stream to bytes, keeping at most `cap` bytes of output. `produced`
// gets how many bytes the stream gave, also when it then fails: a failed
// stream has cost its work all the same.
std::optional<std::vector<uint8_t>> inflate_capped(std::span<const uint8_t> in, size_t cap, size_t& produced) {
  produced = 0;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  std::vector<uint8_t> out;
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = uInt(in.size());
  uint8_t buf[16384];
  int ret = Z_OK;
  while (ret != Z_STREAM_END) {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    ret = inflate(&z, Z_NO_FLUSH);
    const size_t got = sizeof buf - z.avail_out;
    produced += got;
    if (ret != Z_OK && ret != Z_STREAM_END) {
      inflateEnd(&z);
      return std::nullopt;
    }
    const size_t room = cap - out.size();
    out.insert(out.end(), buf, buf + std::min(got, room));
    if (out.size() >= cap) break;
    if (ret == Z_OK && got == 0 && z.avail_in == 0) {
      // The input ended before the stream did.
      inflateEnd(&z);
      return std::nullopt;
    }
  }
  inflateEnd(&z);
  return out;
}

std::string as_text(std::span<const uint8_t> b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// The text chunks whose keyword `wanted` accepts, in file order, until
// `enough` says so. Inflated text of all chunks together stays within
// kMaxInflated, and so does the inflating work: a chunk whose stream fails
// part-way still uses up what it produced, so many broken chunks cannot
// inflate the cap again and again. A compressed chunk beyond the budget is
// kept cut short, and once nothing is left compressed chunks are skipped.
template <typename Wanted, typename Enough>
std::vector<TextChunk> read_text_chunks(std::span<const uint8_t> bytes, Wanted&& wanted, Enough&& enough) {
  std::vector<TextChunk> out;
  if (bytes.size() < 16) return out;
  size_t budget = kMaxInflated;
  auto inflate = [&](std::span<const uint8_t> in) -> std::optional<std::vector<uint8_t>> {
    if (budget == 0) return std::nullopt;
    size_t produced = 0;
    auto r = inflate_capped(in, budget, produced);
    budget -= std::min(produced, budget);
    return r;
  };
  walk(bytes, [&](const uint8_t* type, std::span<const uint8_t> data) {
    const bool t = std::memcmp(type, "tEXt", 4) == 0, z = std::memcmp(type, "zTXt", 4) == 0,
               i = std::memcmp(type, "iTXt", 4) == 0;
    if (!t && !z && !i) return true;
    const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(data.data(), 0, data.size()));
    if (!zero) return true;
    const size_t klen = size_t(zero - data.data());
    TextChunk c;
    c.keyword = quiba::utf8_lossy(as_text(data.first(klen)));
    if (!wanted(c.keyword)) return true;
    std::span<const uint8_t> rest = data.subspan(klen + 1);
    if (t) {
      c.text.assign(rest.begin(), rest.end());
    } else if (z) {
      if (rest.empty()) return true;
      auto inflated = inflate(rest.subspan(1));
      if (!inflated) return true;
      c.text = std::move(*inflated);
    } else {
      if (rest.size() < 3) return true;
      const uint8_t flag = rest[0];
      rest = rest.subspan(2);
      for (int k = 0; k < 2; ++k) {  // language tag, translated keyword
        const uint8_t* nz = static_cast<const uint8_t*>(std::memchr(rest.data(), 0, rest.size()));
        if (!nz) return true;
        rest = rest.subspan(size_t(nz - rest.data()) + 1);
      }
      if (flag == 1) {
        auto inflated = inflate(rest);
        if (!inflated) return true;
        c.text = std::move(*inflated);
      } else {
        c.text.assign(rest.begin(), rest.end());
      }
    }
    out.push_back(std::move(c));
    return !enough(out);
  });
  return out;
}

bool is_field_keyword(std::string_view k) {
  return k == "Author" || k == "Software" || k == "Copyright" || k == "Description";
}

constexpr std::string_view kRawExifKeyword = "Raw profile type exif";

}  // namespace

std::vector<TextChunk> text_chunks(std::span<const uint8_t> bytes) {
  return read_text_chunks(
      bytes, [](const std::string&) { return true; }, [](const std::vector<TextChunk>&) { return false; });
}

std::vector<std::pair<std::string, std::string>> text_fields(std::span<const uint8_t> bytes) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!has_signature(bytes)) return out;
  // Only the keywords read here are inflated.
  const auto chunks = read_text_chunks(
      bytes, [](const std::string& k) { return is_field_keyword(k); },
      [](const std::vector<TextChunk>&) { return false; });
  for (const TextChunk& c : chunks) {
    const char* name = nullptr;
    if (c.keyword == "Author") name = "Artist";
    else if (c.keyword == "Software") name = "Software";
    else if (c.keyword == "Copyright") name = "Copyright";
    else if (c.keyword == "Description") name = "ImageDescription";
    if (!name) continue;
    const std::string text = quiba::utf8_lossy(as_text(c.text));
    const std::string_view trimmed = quiba::trim_white(text);
    if (trimmed.empty()) continue;
    out.emplace_back(name, std::string(trimmed));
  }
  return out;
}

std::optional<std::vector<uint8_t>> exif_raw(std::span<const uint8_t> bytes) {
  if (!has_signature(bytes)) return std::nullopt;
  std::optional<std::vector<uint8_t>> found;
  walk(bytes, [&](const uint8_t* type, std::span<const uint8_t> data) {
    if (std::memcmp(type, "eXIf", 4) != 0) return true;
    found.emplace(data.begin(), data.end());
    return false;
  });
  if (found) return found;
  const auto raw = read_text_chunks(
      bytes, [](const std::string& k) { return k == kRawExifKeyword; },
      [](const std::vector<TextChunk>& got) { return !got.empty(); });
  for (const TextChunk& c : raw) {
    const std::string text = quiba::utf8_lossy(as_text(c.text));
    // Lines: "", the profile name, the decimal length, then the hex digits.
    std::string hex;
    size_t line = 0, pos = 0;
    while (pos <= text.size()) {
      size_t nl = text.find('\n', pos);
      std::string_view l(text.data() + pos, (nl == std::string::npos ? text.size() : nl) - pos);
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      if (line >= 3)
        for (size_t k = 0; k < l.size();) {
          const size_t start = k;
          const char32_t ch = quiba::utf8_next(l, k);
          if (!quiba::is_unicode_white_space(ch)) hex.append(l.substr(start, k - start));
        }
      ++line;
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
    std::vector<uint8_t> block;
    block.reserve(hex.size() / 2 + 1);
    auto digit = [](char ch) -> int {
      if (ch >= '0' && ch <= '9') return ch - '0';
      if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
      if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
      return -1;
    };
    for (size_t i = 0; i < hex.size(); i += 2) {
      const int hi = digit(hex[i]);
      if (hi < 0) return std::nullopt;
      if (i + 1 < hex.size()) {
        const int lo = digit(hex[i + 1]);
        if (lo < 0) return std::nullopt;
        block.push_back(uint8_t(hi * 16 + lo));
      } else {
        block.push_back(uint8_t(hi));
      }
    }
    if (block.size() >= 6 && std::memcmp(block.data(), "Exif\0\0", 6) == 0) block.erase(block.begin(), block.begin() + 6);
    return block;
  }
  return std::nullopt;
}

}  // namespace ops::png_meta
