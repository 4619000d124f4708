#pragma once
// Metadata carried in PNG chunks: the text chunks (tEXt, zTXt, iTXt), the
// mapping of four common keywords onto EXIF field names, and a raw EXIF
// block from an eXIf chunk or a "Raw profile type exif" text chunk. All work
// on the file's bytes in memory and never fail: what cannot be read is
// absent from the result.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace ops::png_meta {

struct TextChunk {
  std::string keyword;       // UTF-8, invalid sequences replaced
  std::vector<uint8_t> text;  // decompressed where the chunk was compressed
};

// Largest decompressed text kept from the compressed chunks of one file
// together (and so from any one of them).
inline constexpr size_t kMaxInflated = size_t(16) << 20;

std::vector<TextChunk> text_chunks(std::span<const uint8_t> bytes);
std::vector<std::pair<std::string, std::string>> text_fields(std::span<const uint8_t> bytes);
std::optional<std::vector<uint8_t>> exif_raw(std::span<const uint8_t> bytes);

}  // namespace ops::png_meta
