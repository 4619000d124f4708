#pragma once
// A 32-bit float as a JSON value: the shortest plain decimal (no exponent)
// that reads back as the same 32-bit float (1.0f is "1", 0.1f is "0.1").
// Non-finite values follow json_num: +inf "Infinity", -inf "-Infinity"
// (quotes included), NaN null.
#include <string>

namespace quiba {

std::string json_num_f32(float x);
void append_json_num_f32(std::string& out, float x);

}  // namespace quiba
