#pragma once
// The property the directive-parser fuzzer checks, shared with the corpus
// test: any script text parses without fault, every declared parameter's
// default can be checked against its own spec (as an override and as a
// default), and parsing is repeatable.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runner/directives.h"

namespace directives_fuzz {

inline int check_script_bytes(const std::uint8_t* data, std::size_t size) {
  namespace d = quiba::runner::directives;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const d::Directives a = d::parse(text);
  for (const d::ParamSpec& p : a.params) {
    (void)d::validate_param_override(p, p.default_value);
    (void)d::validate_param_default(p);
    if (p.min && p.max && p.step) (void)d::validate_param_override(p, "0");
  }
  for (const std::string& piece : d::split_commas(text.substr(0, 4096))) (void)d::parse_one_param(piece);
  const d::Directives b = d::parse(text);
  if (a.inputs != b.inputs || a.outputs != b.outputs || a.params.size() != b.params.size() ||
      a.title != b.title || a.description != b.description || a.no_image != b.no_image)
    return 1;
  return 0;
}

}  // namespace directives_fuzz
