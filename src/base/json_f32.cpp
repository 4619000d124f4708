#include "base/json_f32.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "base/json.h"

namespace quiba {

void append_json_num_f32(std::string& out, float x) {
  if (!std::isfinite(x)) {
    append_json_num(out, static_cast<double>(x));  // the one rule for NaN and infinities
    return;
  }
  // Fixed notation without a precision is the shortest round-trip form for a
  // float in that notation; the largest float needs 39 digits plus sign, the
  // smallest subnormal "0." plus 149 digits.
  char buf[200];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  if (res.ec != std::errc{}) {
    out += "null";  // cannot happen with this buffer size
    return;
  }
  out.append(buf, res.ptr);
}

std::string json_num_f32(float x) {
  std::string s;
  append_json_num_f32(s, x);
  return s;
}

}  // namespace quiba
