// Geometry and warp natives: size-changing operations answer
// {"width":W,"height":H} or {"error":...} and record the new size in the
// handle registry; same-size ones answer "" or a message.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "js/handles.h"
#include "js/natives.h"
#include "js/ops.h"
#include "ops/geometry/geometry.h"
#include "ops/geometry/stampgrid.h"
#include "ops/geometry/warp.h"
#include "ops/geometry/warpgrid.h"

namespace js::natives {
namespace {

using quiba::js::natives::native;
using ::ops::RgbaFloatImage;
namespace geo = ::ops::geometry;

// Templates whose {} are filled in order by fill_text.
constexpr std::string_view kAutocropColour = "_autocrop: color must be [r,g,b], got len {}";
constexpr std::string_view kPerspectiveMatrix = "warpPerspective: matrix must have 9 elements, got {}";
constexpr std::string_view kWarpGridTooSmall = "warpGrid: grid must be at least 2×2, got {}×{}";
constexpr std::string_view kWarpGridNodes = "warpGrid: nodes length {} ≠ {}×{}×2={}";
constexpr std::string_view kStampGridTooSmall = "stampGrid: grid must be at least 2×2, got {}×{}";
constexpr std::string_view kStampGridNodes = "stampGrid: nodes length {} ≠ {}×{}×2={}";

// An operation's result in the shape the adapters pass on.
ops::ImageResult image_result(geo::ImageOrError&& r) {
  // An error becomes the string alternative of ImageResult.
  if (!r) return std::string(r.error());
  return std::move(*r);
}

// A size-changing native end to end: lookup, the operation on the lent
// pixels, the answer and the registry's cached size.
template <typename Op>
std::string sized_native(double raw, Op&& op) {
  // The id is converted once and used both for the lookup and for record_size.
  const uint64_t id = handles::id_from_number(raw);
  JsImage* img = handles::image_ptr(id);
  if (!img) return ops::err_json(ops::invalid_image_handle(raw));
  // resized lends the pixels read-only; the op's new image or its text gives the answer.
  std::string answer = ops::resized(*img, [&](const RgbaFloatImage& im) -> ops::ImageResult { return image_result(op(im)); });
  // record_size updates the registry's cached size from the answer.
  ops::record_size(id, answer, *img);
  return answer;
}

// The taken pixels replaced by what op makes of them. A refusal keeps the
// pixels and answers err_json of the message as it is.
template <typename Op>
std::string replaced_native(double raw, Op&& op) {
  const uint64_t id = handles::id_from_number(raw);
  JsImage* img = handles::image_ptr(id);
  if (!img) return ops::err_json(ops::invalid_image_handle(raw));
  // take moves the pixels out; the string alternative is its refusal.
  auto taken = ops::take(*img);
  if (auto* err = std::get_if<std::string>(&taken)) return ops::err_json(*err);
  RgbaFloatImage& im = std::get<RgbaFloatImage>(taken);
  geo::ImageOrError made = op(im);
  if (!made) {
    // A refusal puts the untouched pixels back before answering.
    ops::put_back(*img, std::move(im));
    return ops::err_json(made.error());
  }
  // sized installs the made image and answers its size object.
  std::string answer = ops::sized(std::move(*made), *img);
  ops::record_size(id, answer, *img);
  return answer;
}

// Interp of the scripts -> the resize and warp mode.
geo::ResizeMode mode_of(int32_t interp) {
  // 0 is nearest and 2 is bicubic; any other value (1, -1, 7) is bilinear.
  if (interp == 0) return geo::ResizeMode::Nearest;
  if (interp == 2) return geo::ResizeMode::Bicubic;
  return geo::ResizeMode::Bilinear;
}

void flip_h(RgbaFloatImage& image) { geo::flip_h(image); }

quiba::Status kaleidoscope(RgbaFloatImage& image, float cx, float cy, int32_t segments, int32_t rotation) {
  // The script passes the centre first, while the operation takes segments and rotation first.
  return geo::kaleidoscope(image, segments, rotation, cx, cy);
}

std::string rotate_expand(double raw, float degrees) {
  return replaced_native(raw, [&](RgbaFloatImage& im) -> geo::ImageOrError {
    geo::rotate_expand(im, degrees);
    // Rotated in place, then moved out as the made image, so it goes through sized like any
    // replacement.
    return std::move(im);
  });
}

// Offsets and sizes arrive as 32-bit integers widened with their sign, so a
// negative value reads as a huge unsigned one.
std::string crop(double raw, uint64_t x, uint64_t y, uint64_t w, uint64_t h) {
  // For example, x = -1 arrives as 18446744073709551615; geo::crop decides what that means.
  return sized_native(raw, [&](const RgbaFloatImage& im) -> geo::ImageOrError { return geo::crop(im, x, y, w, h); });
}

std::string autocrop(double raw, int32_t mode, const std::vector<float>& rgb, float tolerance, int32_t padding) {
  // Checked before the lookup, so a wrong length is answered even for a missing handle.
  if (rgb.size() != 3) return ops::err_json(ops::fill_text(kAutocropColour, {std::to_string(rgb.size())}));
  return sized_native(raw, [&](const RgbaFloatImage& im) -> geo::ImageOrError {
    geo::AutocropBackground background;
    float fallback = 0.001f;
    // Mode 2 takes the background from the top-left pixel, but only when its alpha is above 0.001;
    // a transparent corner leaves no colour, like modes other than 1 and 2.
    if (mode == 2) {
      if (!im.empty() && im.data[3] > 0.001f) {
        background.colour = std::array<float, 3>{im.data[0], im.data[1], im.data[2]};
        fallback = 0.05f;
      }
    } else if (mode == 1) {
      background.colour = std::array<float, 3>{rgb[0], rgb[1], rgb[2]};
      fallback = 0.05f;
    }
    // A negative tolerance picks the fallback: 0.05 when a colour was set, else 0.001; for
    // example, mode 1 with tolerance -1 uses 0.05.
    const float tol = tolerance < 0 ? fallback : tolerance;
    // Negative padding becomes 0.
    const uint64_t pad = padding < 0 ? 0 : uint64_t(padding);
    return geo::autocrop(im, background, pad, tol);
  });
}

std::string resize(double raw, uint64_t w, uint64_t h, int32_t interp) {
  return sized_native(raw, [&](const RgbaFloatImage& im) { return geo::resize(im, w, h, mode_of(interp)); });
}

std::string pad(double raw, uint64_t top, uint64_t bottom, uint64_t left, uint64_t right, int32_t mode,
                const std::vector<float>& colour) {
  std::array<float, 4> c = {0, 0, 0, 1};
  // Fewer than four entries give opaque black for all components, not a partial colour; entries
  // beyond four are ignored.
  if (colour.size() >= 4) c = {colour[0], colour[1], colour[2], colour[3]};
  return sized_native(raw, [&](const RgbaFloatImage& im) {
    return geo::pad(im, top, bottom, left, right, static_cast<uint32_t>(mode), c);
  });
}

std::string warp_polar(double raw, float inner, int32_t out_size) {
  // Uses replaced_native because warp_polar works on the taken, mutable pixels.
  return replaced_native(raw, [&](RgbaFloatImage& im) { return geo::warp_polar(im, out_size, inner); });
}

std::string warp_perspective(double raw, uint64_t dw, uint64_t dh, const std::vector<float>& matrix, int32_t interp,
                             int32_t border) {
  // Checked before the lookup. The transposition turns script [a b c, d e f, g h i] into a d g b e
  // h c f i.
  if (matrix.size() != 9) return ops::err_json(ops::fill_text(kPerspectiveMatrix, {std::to_string(matrix.size())}));
  // Row-major from the script, column-major for the warp.
  const geo::Homography m = {matrix[0], matrix[3], matrix[6], matrix[1], matrix[4],
                             matrix[7], matrix[2], matrix[5], matrix[8]};
  return sized_native(raw, [&](const RgbaFloatImage& im) {
    // Any non-zero border turns the border option on.
    return geo::warp_perspective_aa(im, dw, dh, m, mode_of(interp), border != 0);
  });
}

// rows * cols * 2 of a grid whose rows and cols are at least 2.
std::string node_count(int32_t rows, int32_t cols) { return std::to_string(int64_t(rows) * cols * 2); }

std::string warp_grid(double raw, int32_t rows, int32_t cols, const std::vector<float>& nodes, int32_t interp,
                      int32_t border) {
  const std::string r = std::to_string(rows), c = std::to_string(cols);
  // Checked before the node count, so rows = 1 reports "too small" whatever nodes holds.
  if (rows < 2 || cols < 2) return ops::err_json(ops::fill_text(kWarpGridTooSmall, {r, c}));
  // The product is in 64 bits, and rows and cols are at least 2 here; for example, 3×4 needs 24
  // values.
  if (nodes.size() != uint64_t(rows) * uint64_t(cols) * 2) {
    return ops::err_json(
        ops::fill_text(kWarpGridNodes, {std::to_string(nodes.size()), r, c, node_count(rows, cols)}));
  }
  // The lookup comes after the argument checks, so a bad grid is answered even when the handle is
  // missing.
  JsImage* img = handles::image_ptr(handles::id_from_number(raw));
  if (!img) return ops::err_json(ops::invalid_image_handle(raw));
  // Keeps the warp's own text so the native answers err_json of it, in place of the answer resized
  // builds from the returned text.
  std::optional<std::string> failure;
  std::string answer = ops::resized(*img, [&](const RgbaFloatImage& im) -> ops::ImageResult {
    auto made = ::ops::warpgrid::warp_grid(im, uint64_t(rows), uint64_t(cols), nodes, interp, border);
    if (!made) {
      failure = made.error();
      return *failure;
    }
    return std::move(*made);
  });
  return failure ? ops::err_json(*failure) : answer;
}

std::string stamp_grid(double base_raw, double content_raw, int32_t rows, int32_t cols,
                       const std::vector<float>& nodes, int32_t interp, float factor) {
  const std::string r = std::to_string(rows), c = std::to_string(cols);
  // Unlike warp_grid, these answers are plain messages, not JSON objects.
  if (rows < 2 || cols < 2) return ops::fill_text(kStampGridTooSmall, {r, c});
  if (nodes.size() != uint64_t(rows) * uint64_t(cols) * 2) {
    return ops::fill_text(kStampGridNodes, {std::to_string(nodes.size()), r, c, node_count(rows, cols)});
  }
  JsImage* base = handles::image_ptr(handles::id_from_number(base_raw));
  JsImage* content = handles::image_ptr(handles::id_from_number(content_raw));
  // A missing base or content gives the single message that names both ids.
  if (!base || !content) return ops::invalid_image_handles(base_raw, content_raw);
  if (!base->shape_ok()) return ops::shape_error(*base);
  if (!content->shape_ok()) return ops::shape_error(*content);
  // Stamped onto itself: the content is the image as it was before the call.
  std::optional<JsImage> copy;
  // Stamped onto itself: the content is read from a clone, so the stamp reads the pixels as they
  // were before the call.
  if (content == base) {
    copy = JsImage::clone_from(*base);
    // A failed clone answers the stamp grid's creation message with "out of memory".
    if (!copy) return ops::fill_text(::ops::stampgrid::kCreateFailed, {"out of memory"});
    content = &*copy;
  }
  // The outer call lends the content and the inner one the base; the results nest, so the error
  // texts are unwrapped from the outside in.
  auto lent = ops::with_view(*content, [&](const RgbaFloatImage& cv) {
    return ops::with_view(*base, [&](const RgbaFloatImage& bv) {
      return ::ops::stampgrid::stamp_grid(bv, cv, uint64_t(rows), uint64_t(cols), nodes, interp, factor);
    });
  });
  if (auto* err = std::get_if<std::string>(&lent)) return *err;
  auto& inner = std::get<0>(lent);
  if (auto* err = std::get_if<std::string>(&inner)) return *err;
  auto& made = std::get<0>(inner);
  // A failed stamp leaves the base as it was.
  if (!made) return made.error();
  // The base's values are replaced by the stamped image, and the native answers "".
  ops::put_back(*base, std::move(*made));
  return {};
}

}  // namespace

// Each row binds a function to its script name and number.
QUIBA_NATIVES(geometry) = {
    native<&flip_h>("_flipH", 80),
    native<&geo::flip_v>("_flipV", 81),
    native<&geo::rotate>("_rotate", 82),
    native<&geo::fisheye>("_fisheye", 83),
    native<&geo::swirl>("_swirl", 84),
    native<&geo::wave>("_wave", 85),
    native<&kaleidoscope>("_kaleidoscope", 86),
    native<&rotate_expand>("_rotateExpand", 87),
    native<&crop>("_crop", 88),
    native<&autocrop>("_autocrop", 89),
    native<&resize>("_resize", 90),
    native<&pad>("_pad", 91),
    native<&warp_polar>("_warpPolar", 92),
    native<&warp_perspective>("_warpPerspective", 93),
    native<&warp_grid>("_warpGrid", 94),
    native<&stamp_grid>("_stampGrid", 95),
};

}  // namespace js::natives
