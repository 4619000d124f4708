#pragma once
// The vector canvas behind canvas handles: a premultiplied 8-bit RGBA surface
// painted by the 2-D rasteriser (cairo) with filled and stroked paths under a
// current transform, with solid or gradient fills and a stack of saved
// states; and the path object behind path handles, built point by point and
// frozen at its first draw.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "ops/draw/path.h"
#include "ops/image/rgba_image.h"

typedef struct _cairo_surface cairo_surface_t;

namespace ops::draw {

using Color = std::array<float, 4>;  // straight r, g, b, a

// Each component finite and within 0..1.
bool valid_color(const Color& c);

// A 2-D affine transform: x' = sx·x + kx·y + tx, y' = ky·x + sy·y + ty.
struct Transform {
  float sx = 1, ky = 0, kx = 0, sy = 1, tx = 0, ty = 0;

  // This transform applied after `first`: points go through `first`, then
  // through this one.
  Transform then_after(const Transform& first) const;
  static Transform translation(float x, float y);
  static Transform scaling(float sx, float sy);
  // Degrees; positive turns +x toward +y.
  static Transform rotation(float degrees);
};

struct GradientStop {
  float position = 0;  // 0..1
  Color color{};
};

// A solid colour or a pad-spread gradient in path coordinates.
struct Paint {
  enum class Kind { Solid, Linear, Radial };
  Kind kind = Kind::Solid;
  Color color{0, 0, 0, 1};
  std::vector<GradientStop> stops;
  // Linear: from (a, b) to (c, d). Radial: centre (a, b), radius c.
  float a = 0, b = 0, c = 0, d = 0;
};

inline constexpr std::string_view kGradientPositions =
    "gradient needs a position for every colour: {} colours, {} positions";

// The stops of a gradient from a flat colour list (four values per colour,
// a remainder ignored) and one position per colour. A colour that is not
// valid is dropped together with its position. Positions that are not
// finite count as 0, others are clamped to 0..1 and never fall below an
// earlier stop's. Refused when a kept colour has no position.
quiba::Result<std::vector<GradientStop>> gradient_stops(std::span<const float> flat_colors,
                                                        std::span<const float> positions);

// The rasteriser's largest surface side.
inline constexpr uint32_t kMaxCanvasSide = 32767;

class DrawCanvas {
 public:
  // A transparent canvas; nothing when the surface cannot be made (a side of
  // 0 or above kMaxCanvasSide, or more memory than the machine has).
  static std::unique_ptr<DrawCanvas> create(uint32_t width, uint32_t height);
  ~DrawCanvas();
  DrawCanvas(const DrawCanvas&) = delete;
  DrawCanvas& operator=(const DrawCanvas&) = delete;

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

  // The fill becomes the solid colour when it is valid; otherwise nothing
  // changes.
  void set_fill_color(const Color& c);
  // The stroke colour changes when valid; the width changes in every case.
  void set_pen(const Color& c, float width);

  // Each applies before the current transform.
  void translate(float x, float y);
  void scale(float sx, float sy);
  void rotate(float degrees);

  void save();
  // Pops the last saved state; nothing when none is saved.
  void restore();

  // Gradient fills; with no stop the fill stays as it was.
  void set_linear_gradient(std::vector<GradientStop> stops, float x1, float y1, float x2, float y2);
  void set_radial_gradient(std::vector<GradientStop> stops, float cx, float cy, float r);

  // Fills (non-zero winding) or strokes a finished path.
  void draw_path(const Path& path, bool fill);
  // Reads SVG path data and draws it; the reader's message for malformed
  // data, "Failed to build path" for data with nothing to draw. The surface
  // is unchanged on failure.
  quiba::Status draw_path_str(std::string_view text, bool fill);

  // The surface as a straight-alpha float image.
  quiba::Result<RgbaFloatImage> to_image() const;

  // A stored pixel as premultiplied r, g, b, a bytes.
  std::array<uint8_t, 4> pixel(uint32_t x, uint32_t y) const;

  const Paint& fill_paint() const { return state_.fill; }
  const Paint& stroke_paint() const { return state_.stroke; }
  float stroke_width() const { return state_.stroke_width; }
  const Transform& transform() const { return state_.transform; }
  size_t saved_states() const { return saved_.size(); }

 private:
  struct State {
    Paint fill;
    Paint stroke;
    float stroke_width = 1;
    Transform transform;
  };

  DrawCanvas(cairo_surface_t* surface, uint32_t width, uint32_t height)
      : surface_(surface), width_(width), height_(height) {}
  void set_gradient(Paint::Kind kind, std::vector<GradientStop> stops, float a, float b, float c, float d);

  cairo_surface_t* surface_;
  uint32_t width_;
  uint32_t height_;
  State state_;
  std::vector<State> saved_;
};

inline constexpr std::string_view kCanvasOutOfMemory = "canvas: not enough memory for the image";

// The object behind a path handle: a builder until the first draw, then the
// finished path (or nothing to draw), which later building no longer changes.
class WarpPath {
 public:
  void move_to(float x, float y);
  void line_to(float x, float y);
  void quad_to(float x1, float y1, float x, float y);
  void cubic_to(float x1, float y1, float x2, float y2, float x, float y);
  void rect(float x, float y, float w, float h);
  void add_circle(float cx, float cy, float r);
  void close();

  // Finishes the builder on the first call and keeps the result; nullptr
  // when the path has nothing to draw, now and on every later call.
  const Path* get_path();

 private:
  std::optional<PathBuilder> builder_ = PathBuilder{};
  std::optional<Path> finished_;
};

}  // namespace ops::draw
