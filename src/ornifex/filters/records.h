#pragma once
// Records that filters carry as lists: lights, focus and blur pins, motion
// paths. Every field has the default a missing option gives.
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace ornifex_algo {

enum class LightKind : uint8_t { Spot = 0, Point = 1, Infinite = 2 };

struct Light {
  LightKind kind = LightKind::Spot;
  float x = 0.25f, y = 0.2f, z = 0.6f;
  float targetX = 0.5f, targetY = 0.55f;
  float angle = 135.0f;
  float elevation = 45.0f;
  std::array<float, 3> color{1.0f, 1.0f, 1.0f};
  float intensity = 75.0f;
  float cone = 45.0f;
  float hotspot = 50.0f;
  float radius = 0.8f;
};

struct IrisPin {
  float x = 0.5f, y = 0.5f;
  float radiusX = 0.35f, radiusY = 0.25f;
  float angle = 0.0f;
  float roundness = 0.0f;
  float feather = 0.5f;
  float blur = 15.0f;
};

struct FieldPin {
  float x = 0.5f, y = 0.5f;
  float blur = 15.0f;
};

struct SpinPin {
  float x = 0.5f, y = 0.5f;
  float radiusX = 0.3f, radiusY = 0.3f;
  float angle = 0.0f;
  float blurAngle = 15.0f;
};

using PointF = std::pair<float, float>;

struct BlurPath {
  std::vector<PointF> points;
  float speed = 50.0f;
  float taper = 0.0f;

  static BlurPath default_() { return BlurPath{{{0.2f, 0.5f}, {0.8f, 0.5f}}, 50.0f, 0.0f}; }
};

}  // namespace ornifex_algo
