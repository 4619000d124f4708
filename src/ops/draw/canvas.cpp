/*
 * A DrawCanvas owns one cairo ARGB32 image surface, a current State (fill paint, stroke paint,
 * stroke width, transform) and a stack of saved State copies. Setters and transform calls only
 * change the State; nothing reaches cairo until draw_path. draw_path creates a cairo context for
 * each call, applies the transform, turns the fill or stroke Paint into a pattern and paints the
 * path. to_image flushes the surface and unpremultiplies its bytes into a float image.
 * gradient_stops prepares the stop lists the gradient setters take, and WarpPath buffers building
 * calls until its first get_path freezes the result.
 */
#include "ops/draw/canvas.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "base/fill.h"
#include "base/memory.h"
#include "base/parallel.h"

namespace ops::draw {

bool valid_color(const Color& c) {
  // Comparisons with NaN are false, so a NaN component is rejected just as an out-of-range one is.
  return std::all_of(c.begin(), c.end(), [](float v) { return v >= 0.0f && v <= 1.0f; });
}

// ------------------------------------------------------------ transforms

Transform Transform::then_after(const Transform& f) const {
  Transform r;
  // The product this · first: first's axes are mapped through this one's linear part, and first's
  // offset goes through all of this transform. Example: this = scaling(2, 2) and first =
  // translation(1, 0) give tx = 2, so x becomes 2(x + 1).
  r.sx = sx * f.sx + kx * f.ky;
  r.ky = ky * f.sx + sy * f.ky;
  r.kx = sx * f.kx + kx * f.sy;
  r.sy = ky * f.kx + sy * f.sy;
  r.tx = sx * f.tx + kx * f.ty + tx;
  r.ty = ky * f.tx + sy * f.ty + ty;
  return r;
}

Transform Transform::translation(float x, float y) { return {1, 0, 0, 1, x, y}; }
Transform Transform::scaling(float sx, float sy) { return {sx, 0, 0, sy, 0, 0}; }
Transform Transform::rotation(float degrees) {
  const float rad = degrees * 0.017453292f;
  const float c = std::cos(rad);
  const float s = std::sin(rad);
  // Example: at 90 degrees c = 0 and s = 1, so (1, 0) maps to (0, 1).
  return {c, s, -s, c, 0, 0};
}

// ------------------------------------------------------------ gradients

quiba::Result<std::vector<GradientStop>> gradient_stops(std::span<const float> flat_colors,
                                                        std::span<const float> positions) {
  const size_t groups = flat_colors.size() / 4;
  std::vector<GradientStop> stops;
  stops.reserve(groups);
  for (size_t i = 0; i < groups; ++i) {
    const Color c{flat_colors[4 * i], flat_colors[4 * i + 1], flat_colors[4 * i + 2], flat_colors[4 * i + 3]};
    // Positions stay indexed by the colour's original index i, so dropping a colour does not shift
    // later colours onto the wrong position.
    if (!valid_color(c)) continue;
    if (i >= positions.size()) {
      // The message counts all colour groups, dropped ones included, against the number of
      // positions given.
      return quiba::fail(quiba::fill(kGradientPositions, {std::to_string(groups), std::to_string(positions.size())}));
    }
    const float p = positions[i];
    // Example: positions 0.5, 0.2 and NaN give stops at 0.5, 0.5 and 0.5. The 0.2 is raised to the
    // earlier stop, and NaN counts as 0 and is then raised.
    float at = std::isfinite(p) ? std::clamp(p, 0.0f, 1.0f) : 0.0f;
    // Stops run in order: one placed before an earlier stop sits on it.
    if (!stops.empty()) at = std::max(at, stops.back().position);
    stops.push_back({at, c});
  }
  return stops;
}

// ------------------------------------------------------------ canvas

std::unique_ptr<DrawCanvas> DrawCanvas::create(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || width > kMaxCanvasSide || height > kMaxCanvasSide) return nullptr;
  // Bounded as images are: the float image this canvas turns into must be
  // one the machine could hold.
  uint64_t bytes = 0;
  // 16 bytes per pixel is four 4-byte floats, the size of the image to_image later allocates.
  if (__builtin_mul_overflow(uint64_t(width) * uint64_t(height), uint64_t{16}, &bytes) ||
      !quiba::fits_in_memory(bytes)) {
    return nullptr;
  }
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width),
                                                  static_cast<int>(height));
  // cairo reports failure through the surface's status rather than a null pointer, and the failed
  // surface still has to be destroyed.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  return std::unique_ptr<DrawCanvas>(new DrawCanvas(s, width, height));
}

// The canvas owns the surface, and copying is deleted, so the surface is destroyed exactly once.
DrawCanvas::~DrawCanvas() { cairo_surface_destroy(surface_); }

void DrawCanvas::set_fill_color(const Color& c) {
  if (!valid_color(c)) return;
  // Resetting to a fresh Paint drops any gradient kind and stops, so the fill becomes Solid.
  state_.fill = Paint{};
  state_.fill.color = c;
}

void DrawCanvas::set_pen(const Color& c, float width) {
  if (valid_color(c)) {
    state_.stroke = Paint{};
    state_.stroke.color = c;
  }
  // The width is stored unchecked; draw_path skips strokes whose width is negative or not finite.
  state_.stroke_width = width;
}

void DrawCanvas::translate(float x, float y) {
  // Example: translate(10, 0) followed by scale(2, 2) maps (1, 0) to (12, 0). The point is scaled
  // first, then translated.
  state_.transform = state_.transform.then_after(Transform::translation(x, y));
}
void DrawCanvas::scale(float sx, float sy) {
  state_.transform = state_.transform.then_after(Transform::scaling(sx, sy));
}
void DrawCanvas::rotate(float degrees) {
  state_.transform = state_.transform.then_after(Transform::rotation(degrees));
}

// save copies the whole State, gradient stops included.
void DrawCanvas::save() { saved_.push_back(state_); }

void DrawCanvas::restore() {
  if (saved_.empty()) return;
  // The popped state replaces the current one wholesale, transform and paints alike.
  state_ = std::move(saved_.back());
  saved_.pop_back();
}

void DrawCanvas::set_gradient(Paint::Kind kind, std::vector<GradientStop> stops, float a, float b, float c,
                              float d) {
  // Non-finite geometry or a negative radius also leaves the fill as it was.
  if (stops.empty() || !std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c) || !std::isfinite(d)) return;
  if (kind == Paint::Kind::Radial && c < 0) return;
  Paint p;
  // One stop, or a gradient without extent (a line of zero length, a radius
  // of 0), paints one colour: the only stop's, or the last one's.
  const bool degenerate = stops.size() == 1 || (kind == Paint::Kind::Linear && a == c && b == d) ||
                          (kind == Paint::Kind::Radial && c == 0);
  if (degenerate) {
    p.color = stops.back().color;
  } else {
    p.kind = kind;
    p.stops = std::move(stops);
    p.a = a;
    p.b = b;
    p.c = c;
    p.d = d;
  }
  state_.fill = std::move(p);
}

void DrawCanvas::set_linear_gradient(std::vector<GradientStop> stops, float x1, float y1, float x2, float y2) {
  set_gradient(Paint::Kind::Linear, std::move(stops), x1, y1, x2, y2);
}

void DrawCanvas::set_radial_gradient(std::vector<GradientStop> stops, float cx, float cy, float r) {
  // Radial paints never read d; the 0 only fills the slot.
  set_gradient(Paint::Kind::Radial, std::move(stops), cx, cy, r, 0);
}

namespace {

cairo_pattern_t* make_pattern(const Paint& p) {
  if (p.kind == Paint::Kind::Solid) return cairo_pattern_create_rgba(p.color[0], p.color[1], p.color[2], p.color[3]);
  cairo_pattern_t* pat = p.kind == Paint::Kind::Linear ? cairo_pattern_create_linear(p.a, p.b, p.c, p.d)
                                                       : cairo_pattern_create_radial(p.a, p.b, 0, p.a, p.b, p.c);
  for (const GradientStop& s : p.stops) {
    cairo_pattern_add_color_stop_rgba(pat, s.position, s.color[0], s.color[1], s.color[2], s.color[3]);
  }
  // PAD extends the end colours beyond the first and last stops, instead of repeating the gradient
  // or leaving transparency.
  cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
  return pat;
}

void append_path(cairo_t* cr, const Path& path) {
  // points is consumed in step with verbs: Move and Line take one point, Cubic three and Close
  // none, which is the pairing PathBuilder produces.
  size_t i = 0;
  for (Verb v : path.verbs) {
    switch (v) {
      case Verb::Move:
        cairo_move_to(cr, path.points[i].x, path.points[i].y);
        i += 1;
        break;
      case Verb::Line:
        cairo_line_to(cr, path.points[i].x, path.points[i].y);
        i += 1;
        break;
      case Verb::Cubic:
        cairo_curve_to(cr, path.points[i].x, path.points[i].y, path.points[i + 1].x, path.points[i + 1].y,
                       path.points[i + 2].x, path.points[i + 2].y);
        i += 3;
        break;
      case Verb::Close:
        cairo_close_path(cr);
        break;
    }
  }
}

}  // namespace

void DrawCanvas::draw_path(const Path& path, bool fill) {
  const float width = state_.stroke_width;
  // A stroke of negative or undefined width has no outline to paint.
  if (!fill && !(width >= 0 && std::isfinite(width))) return;
  const Transform& t = state_.transform;
  cairo_matrix_t m;
  // cairo_matrix_init takes xx, yx, xy, yy, x0, y0, in the same order as sx, ky, kx, sy, tx, ty.
  cairo_matrix_init(&m, t.sx, t.ky, t.kx, t.sy, t.tx, t.ty);
  cairo_matrix_t inverse = m;
  // A transform without inverse flattens everything to nothing.
  if (cairo_matrix_invert(&inverse) != CAIRO_STATUS_SUCCESS) return;

  // A fresh context for each draw starts from cairo's defaults, so no line, fill or clip setting
  // carries over from an earlier call.
  cairo_t* cr = cairo_create(surface_);
  cairo_set_matrix(cr, &m);
  // Gradients live in path coordinates: the pattern takes the transform in
  // effect when it becomes the source.
  cairo_pattern_t* pattern = make_pattern(fill ? state_.fill : state_.stroke);
  cairo_set_source(cr, pattern);
  // The context keeps its own reference to the source, so the pattern can be released at once.
  cairo_pattern_destroy(pattern);
  append_path(cr, path);
  if (fill) {
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
  } else {
    cairo_set_line_width(cr, width);
    // Miter joins become bevels where the miter would exceed 4 times the line width.
    cairo_set_miter_limit(cr, 4);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_stroke(cr);
  }
  cairo_destroy(cr);
}

quiba::Status DrawCanvas::draw_path_str(std::string_view text, bool fill) {
  PathBuilder builder;
  // Malformed data returns the reader's error before anything is drawn; segments read before the
  // error stay in the discarded builder.
  QUIBA_TRY_STATUS(read_path_data(text, builder));
  const std::optional<Path> path = std::move(builder).finish();
  if (!path) return quiba::fail(std::string(kFailedToBuildPath));
  draw_path(*path, fill);
  return {};
}

namespace {

// cairo keeps a pixel as one native-endian 32-bit word: alpha in the top
// byte, then premultiplied red, green and blue.
std::array<uint8_t, 4> read_pixel(const unsigned char* at) {
  uint32_t w;
  std::memcpy(&w, at, 4);
  // Example: the word 0x80800000 gives r 128, g 0, b 0, a 128.
  return {uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w), uint8_t(w >> 24)};
}

}  // namespace

std::array<uint8_t, 4> DrawCanvas::pixel(uint32_t x, uint32_t y) const {
  // The flush makes pending cairo drawing visible in the surface memory before that memory is read
  // directly.
  cairo_surface_flush(surface_);
  const unsigned char* data = cairo_image_surface_get_data(surface_);
  const size_t stride = static_cast<size_t>(cairo_image_surface_get_stride(surface_));
  // Rows are stride bytes apart, which can be more than width * 4.
  return read_pixel(data + y * stride + size_t(x) * 4);
}

quiba::Result<RgbaFloatImage> DrawCanvas::to_image() const {
  auto values = quiba::try_float_buffer(uint64_t(width_) * height_ * 4);
  if (!values) return quiba::fail(std::string(kCanvasOutOfMemory));
  RgbaFloatImage out(width_, height_, std::move(*values));
  cairo_surface_flush(surface_);
  const unsigned char* data = cairo_image_surface_get_data(surface_);
  const size_t stride = static_cast<size_t>(cairo_image_surface_get_stride(surface_));
  // Rows convert in parallel: each task writes only its own output row and only reads the surface.
  quiba::pool::parallel_for(0, height_, [&](size_t y) {
    const unsigned char* src = data + y * stride;
    float* dst = out.row(static_cast<uint32_t>(y));
    for (uint32_t x = 0; x < width_; ++x, dst += 4) {
      const auto [r, g, b, a] = read_pixel(src + size_t(x) * 4);
      if (a == 0) continue;  // the buffer starts zeroed
      const float fa = a;
      // Dividing the premultiplied byte by the alpha byte removes the premultiplication and scales
      // to 0..1 in one step. Example: r 64 with a 128 gives 0.5, and alpha becomes 128 / 255.
      dst[0] = float(r) / fa;
      dst[1] = float(g) / fa;
      dst[2] = float(b) / fa;
      dst[3] = fa / 255.0f;
    }
  });
  return out;
}

// ------------------------------------------------------------ paths

void WarpPath::move_to(float x, float y) {
  // Once get_path has run, builder_ is empty and building calls are ignored, so the frozen path
  // stays as it was.
  if (builder_) builder_->move_to(x, y);
}
void WarpPath::line_to(float x, float y) {
  if (builder_) builder_->line_to(x, y);
}
void WarpPath::quad_to(float x1, float y1, float x, float y) {
  if (builder_) builder_->quad_to(x1, y1, x, y);
}
void WarpPath::cubic_to(float x1, float y1, float x2, float y2, float x, float y) {
  if (builder_) builder_->cubic_to(x1, y1, x2, y2, x, y);
}
void WarpPath::rect(float x, float y, float w, float h) {
  // The builder's boolean result is discarded; a rectangle it refuses adds nothing to the path.
  if (builder_) builder_->rect(x, y, w, h);
}
void WarpPath::add_circle(float cx, float cy, float r) {
  if (builder_) builder_->circle(cx, cy, r);
}
void WarpPath::close() {
  if (builder_) builder_->close();
}

const Path* WarpPath::get_path() {
  if (builder_) {
    // finish consumes the builder, and the reset then marks the path as frozen even when finish
    // gave nothing.
    finished_ = std::move(*builder_).finish();
    builder_.reset();
  }
  return finished_ ? &*finished_ : nullptr;
}

}  // namespace ops::draw
