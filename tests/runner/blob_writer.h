/*
 * Builds the byte layout of an embedded payload so tests can hand the reader files to parse. The
 * payload is a version, then length-prefixed texts and counts, each written as little-endian
 * 32-bit values. The trailer is a magic string followed by a 64-bit little-endian offset.
 * with_payload appends both to an executable's bytes so that the offset points back at the
 * payload's first byte. same_blob compares two decoded blobs field by field.
 */
#pragma once
// Test-only writer of compiled-binary payloads: the program itself only
// reads them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runner/blob.h"

namespace quiba_test {

// Lowest byte first: 0x01020304 is written as 04 03 02 01.
inline void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline void put_text(std::string& out, std::string_view t) {
  // The length prefix counts bytes, cut to 32 bits, and the text follows it with no terminator.
  put_u32(out, static_cast<std::uint32_t>(t.size()));
  out += t;
}

// Version 1 payload (without trailer).
inline std::string payload_bytes(const quiba::runner::blob::EmbeddedBlob& b, std::string_view leading = "quiba",
                                 std::uint32_t version = 1) {
  std::string out;
  put_u32(out, version);
  put_text(out, leading);
  put_text(out, b.script);
  put_u32(out, static_cast<std::uint32_t>(b.addons.size()));
  for (const auto& a : b.addons) {
    put_text(out, a.manifest);
    put_text(out, a.bundle);
  }
  put_u32(out, static_cast<std::uint32_t>(b.manifests.size()));
  for (const auto& m : b.manifests) put_text(out, m);
  return out;
}

// The 24-byte trailer pointing at `offset`.
inline std::string trailer(std::uint64_t offset, std::string_view magic = "QUIBA-COMPILE-V1") {
  std::string out(magic);
  // Eight offset bytes follow the magic, so the default 16-character magic makes a 24-byte
  // trailer.
  for (int i = 0; i < 8; ++i) out += static_cast<char>((offset >> (8 * i)) & 0xFF);
  return out;
}

// An executable's bytes with the payload and trailer appended.
inline std::string with_payload(std::string exe, std::string_view payload) {
  // Taken before the append, so the offset is the index of the payload's first byte.
  const std::uint64_t offset = exe.size();
  exe += payload;
  exe += trailer(offset);
  return exe;
}

inline bool same_blob(const quiba::runner::blob::EmbeddedBlob& a, const quiba::runner::blob::EmbeddedBlob& b) {
  // Manifests compare as whole vectors; addons are checked pair by pair below, after the sizes are
  // known to match.
  if (a.script != b.script || a.manifests != b.manifests || a.addons.size() != b.addons.size()) return false;
  for (std::size_t i = 0; i < a.addons.size(); ++i)
    if (a.addons[i].manifest != b.addons[i].manifest || a.addons[i].bundle != b.addons[i].bundle) return false;
  return true;
}

}  // namespace quiba_test
