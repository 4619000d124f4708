#pragma once
// The property the EXIF reader must keep on any input: it never crashes, a
// block it reads has a well-formed result (an error and no fields, or no
// error), and the JSON it collects from a file is always an object. Shared by
// the libFuzzer target and the ordinary tests.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ops/meta/exif.h"

namespace exif_fuzz {

// 0 when the property holds, 1 when it is broken.
inline int check_exif_bytes(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  // A refusal carries no fields at all; a read block's values all convert.
  const auto raw = ops::exif::read_raw(bytes);
  (void)ops::exif::read_container(bytes);
  if (raw.ok())
    for (const auto& f : raw.value()) (void)ops::exif::exif_value_to_json(f.value);
  const auto collected = ops::exif::collect_from_bytes(bytes);
  if (!collected.is_object()) return 1;
  (void)collected.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  return 0;
}

}  // namespace exif_fuzz
