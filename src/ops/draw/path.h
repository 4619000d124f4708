#pragma once
// Vector paths for the canvas: a builder that records moves, lines, cubic
// curves and closes (quadratic curves are stored as their exact cubic
// equivalent), the finished path it yields, and the reader of SVG path data
// that drives a builder.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ops::draw {

struct Point {
  float x = 0;
  float y = 0;
};

enum class Verb : uint8_t { Move, Line, Cubic, Close };

// Verbs and their points: Move and Line take one point, Cubic three (two
// controls and the end), Close none.
struct Path {
  std::vector<Verb> verbs;
  std::vector<Point> points;
};

// Builds a path point by point. A segment without a current point follows the
// rasteriser's rules: a line starts a new contour at its end point, a curve at
// its first control point, a close without a contour does nothing. After a
// close the current point is the closed contour's start.
class PathBuilder {
 public:
  void move_to(float x, float y);
  void line_to(float x, float y);
  void quad_to(float x1, float y1, float x, float y);
  void cubic_to(float x1, float y1, float x2, float y2, float x, float y);
  void close();
  // A closed rectangle contour; refused (nothing added, false) unless all
  // values are finite and the width and height are not negative.
  bool rect(float x, float y, float w, float h);
  // One closed contour of four cubic curves starting at (cx + r, cy).
  void circle(float cx, float cy, float r);

  // The current point, when there is one.
  std::optional<Point> current() const;

  // The finished path; nothing when it holds no line or curve, or when a
  // point is not finite (there is nothing that could be drawn).
  std::optional<Path> finish() &&;

 private:
  void ensure_contour(float x, float y);

  Path path_;
  bool has_current_ = false;
  Point current_;
  Point start_;
};

// Message of a path with nothing to draw.
inline constexpr std::string_view kFailedToBuildPath = "Failed to build path";

// Messages of malformed path data ("{}" is the byte offset in the text).
inline constexpr std::string_view kPathDataNoMove = "path data must begin with a move command (offset {})";
inline constexpr std::string_view kPathDataCommand = "path data: unexpected character at offset {}";
inline constexpr std::string_view kPathDataNumber = "path data: expected a number at offset {}";
inline constexpr std::string_view kPathDataFlag = "path data: expected an arc flag 0 or 1 at offset {}";

// Reads SVG path data (M L H V C S Q T A Z, absolute and relative) into the
// builder. Elliptical arcs become cubic curves. On malformed data the message
// names the offset of the first bad character; the builder may then hold part
// of the path and is to be discarded.
quiba::Status read_path_data(std::string_view text, PathBuilder& builder);

// Adds the cubic curves of the SVG elliptical arc from `from` to `to` (radii,
// x-axis rotation in degrees, large-arc and sweep flags); a zero radius gives
// a line, an arc that ends where it starts gives nothing.
void add_arc(PathBuilder& builder, Point from, float rx, float ry, float rotation_deg, bool large_arc,
             bool sweep, Point to);

}  // namespace ops::draw
