#pragma once
// The property the register line reader must keep on any input: it never
// crashes, and a record it accepts is written back to a line that reads as
// the same record, with the same id and the same verdict of verification.
// Shared by the libFuzzer target and the ordinary tests.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "provenance/register/record.h"

namespace register_fuzz {

// 0 when the property holds, otherwise the number of the broken rule.
inline int check_register_line(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto r = provenance::reg::parse_record(text);
  if (!r.ok()) return r.error().empty() ? 1 : 0;
  const std::string line = r->line();
  const auto back = provenance::reg::parse_record(line);
  if (!back.ok()) return 2;
  if (back->line() != line || back->id() != r->id()) return 3;
  if (back->verify().ok() != r->verify().ok()) return 4;
  return 0;
}

}  // namespace register_fuzz
