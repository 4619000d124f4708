#pragma once
// The properties the C2PA readers must keep on any input: they never crash
// nor hang, and what they accept is consistent. CBOR: an accepted item
// re-encodes to bytes that decode to the same encoding. JUMBF: an accepted
// super box spans exactly the input and its children lie inside it. COSE: an
// accepted signature has a certificate chain. Manifest store: the validator
// gives a verdict for the bytes as a whole JPEG or PNG and as a store placed
// into one, and a read store always has a validation state. Containers: for
// the bytes as a photo of each format, a store put into the file without
// stores is found again where it was put, in a file that reads whole. Shared by the libFuzzer targets
// and the ordinary tests.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "seal/c2pa/cbor.h"
#include "seal/c2pa/container.h"
#include "seal/c2pa/cose.h"
#include "seal/c2pa/jumbf.h"
#include "seal/c2pa/validate.h"

namespace c2pa_fuzz {

inline std::string_view view(const uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

inline int check_cbor(const uint8_t* data, std::size_t size) {
  const auto v = seal::cbor::decode(view(data, size));
  if (!v.ok()) return 0;
  const std::string once = seal::cbor::encode(*v);
  const auto back = seal::cbor::decode(once);
  if (!back.ok() || seal::cbor::encode(*back) != once) return 1;
  (void)seal::cbor::to_json(*v).dump();
  return 0;
}

inline bool inside(const seal::jumbf::Node& n, std::string_view parent) {
  if (n.whole.data() < parent.data() || n.whole.data() + n.whole.size() > parent.data() + parent.size()) return false;
  for (const auto& c : n.children)
    if (!inside(c, n.whole)) return false;
  return true;
}

inline int check_jumbf(const uint8_t* data, std::size_t size) {
  const std::string_view bytes = view(data, size);
  const auto n = seal::jumbf::parse(bytes);
  if (!n.ok()) return 0;
  if (n->whole.data() != bytes.data() || n->whole.size() != bytes.size() || !inside(*n, bytes)) return 1;
  return 0;
}

inline int check_cose(const uint8_t* data, std::size_t size) {
  const auto s = seal::cose::parse(view(data, size));
  if (s.ok() && s->chain.empty()) return 1;
  return 0;
}

inline int verdict_ok(const seal::c2pa::Validation& v) {
  if (v.kind == seal::c2pa::Validation::Kind::Read && !v.report.contains("validation_state")) return 1;
  if (v.kind == seal::c2pa::Validation::Kind::Unreadable && v.message.empty()) return 1;
  return 0;
}

// A PNG chunk with its CRC.
inline std::string png_chunk(std::string_view type, std::string_view data) {
  std::string out;
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((data.size() >> (8 * i)) & 0xFF));
  out += type;
  out += data;
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(out.data() + 4),
                          static_cast<uInt>(out.size() - 4));
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
  return out;
}

inline constexpr const char* kMimes[] = {"image/jpeg", "image/png", "image/webp",
                                         "image/tiff", "image/avif", "image/heic"};

inline int check_store(const uint8_t* data, std::size_t size) {
  const std::string_view bytes = view(data, size);
  for (const char* mime : kMimes) {
    if (verdict_ok(seal::c2pa::validate(mime, bytes, "", false))) return 1;
  }
  static const std::string kJpeg("\xFF\xD8\xFF\xDA\x00\x02\x00\xFF\xD9", 9);
  static const std::string kPng =
      std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", std::string(13, '\1')) + png_chunk("IEND", "");
  if (size < 8) return 0;
  for (const auto& [mime, file] : {std::pair{"image/jpeg", &kJpeg}, std::pair{"image/png", &kPng}}) {
    const auto placed = seal::container::place_store(mime, *file, bytes);
    if (!placed.ok()) continue;
    if (verdict_ok(seal::c2pa::validate(mime, placed->bytes(), "", false))) return 1;
  }
  return 0;
}

inline int check_container(const uint8_t* data, std::size_t size) {
  const std::string_view bytes = view(data, size);
  const std::string store =
      seal::jumbf::super_box(seal::jumbf::c2pa_type("c2pa"), "c2pa", seal::jumbf::content_box("free", "x"));
  for (const char* mime : kMimes) {
    const auto search = seal::container::find_store(mime, bytes);
    if (search.ok() && search->found &&
        (search->found->start > size || search->found->length > size - search->found->start))
      return 1;
    const auto clean = seal::container::without_store(mime, bytes);
    if (!clean.ok()) continue;
    const auto placed = seal::container::place_store(mime, *clean, store);
    if (!placed.ok()) continue;
    const auto again = seal::container::find_store(mime, placed->bytes());
    if (!again.ok() || !again->found || !again->damage.empty() || again->found->store != store ||
        again->found->start != placed->start || again->found->length != placed->length)
      return 1;
  }
  return 0;
}

}  // namespace c2pa_fuzz
