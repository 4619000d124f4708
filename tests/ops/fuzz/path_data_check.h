#pragma once
// The property the SVG path-data reader must keep on any text: it never
// crashes; it either accepts the text or answers a message that starts with
// "path data"; and an accepted text finishes to nothing or to a well-formed
// path: it starts with a move, every verb has its points, every point is
// finite. Shared by the libFuzzer target and the ordinary tests.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ops/draw/path.h"

namespace path_data_fuzz {

inline int check_path_data(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ops::draw::PathBuilder builder;
  const quiba::Status s = ops::draw::read_path_data(text, builder);
  if (!s.ok()) return s.error().rfind("path data", 0) == 0 ? 0 : 1;
  const auto path = std::move(builder).finish();
  if (!path) return 0;
  if (path->verbs.empty() || path->verbs.front() != ops::draw::Verb::Move) return 2;
  std::size_t points = 0;
  for (ops::draw::Verb v : path->verbs) points += v == ops::draw::Verb::Cubic ? 3 : v == ops::draw::Verb::Close ? 0 : 1;
  if (points != path->points.size()) return 3;
  for (const auto& p : path->points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return 4;
  }
  return 0;
}

}  // namespace path_data_fuzz
