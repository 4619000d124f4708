#pragma once
// Small readers shared by the option readers of the catalogue filters.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ornifex/algo/params.h"

namespace ornifex_zud::upstream::read {

using nlohmann::json;

// The member named key of an object, or null when absent.
inline const json* member(const json& o, std::string_view key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

// A JSON number as a 32-bit float (through 64 bits), else def; not clamped.
inline float raw(const json& o, std::string_view key, float def) {
  const json* v = member(o, key);
  if (!v || !v->is_number()) return def;
  return float(v->get<double>());
}

inline bool flag(const json& o, std::string_view key, bool def) {
  const json* v = member(o, key);
  return v && v->is_boolean() ? v->get<bool>() : def;
}

// A choice word matched byte for byte; the table's codes for a missing
// option (or one that is not a text) and for an unknown word.
template <std::size_t N>
uint8_t choice(const json& o, std::string_view key, const ornifex_algo::Choice<N>& table) {
  const json* v = member(o, key);
  if (!v || !v->is_string()) return table.missing;
  const std::string& s = v->get_ref<const std::string&>();
  for (const auto& w : table.words)
    if (s == w.word) return w.code;
  return table.unknown;
}

}  // namespace ornifex_zud::upstream::read
