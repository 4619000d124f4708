#pragma once
// The property the payload parser must keep on any input: it never crashes,
// and whatever it accepts writes back to a payload that parses to the same
// contents. Shared by the libFuzzer target and the ordinary tests.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "../blob_writer.h"
#include "runner/blob.h"

namespace blob_fuzz {

// 0 when the property holds, 1 when it is broken.
inline int check_payload_bytes(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto blob = quiba::runner::blob::parse_blob(bytes);
  if (!blob) return 0;
  const auto again = quiba::runner::blob::parse_blob(quiba_test::payload_bytes(*blob));
  if (!again || !quiba_test::same_blob(*blob, *again)) return 1;
  return 0;
}

}  // namespace blob_fuzz
