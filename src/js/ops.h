#pragma once
// How natives borrow a handle's pixels as the operations' image value and give
// them back, and the result texts every native shares.
//
// In-place operation (the common case):
//     JsImage* img = handles::image_ptr(handles::id_from_number(id));
//     if (!img) return invalid_image_handle(id);
//     return js::ops::in_place(*img, [&](::ops::RgbaFloatImage& im) { ::ops::color::invert(im); });
// Read-only use:          js::ops::with_view(*img, [&](const ::ops::RgbaFloatImage& im) {...})
// Size-changing op:       js::ops::resized(*img, [&](const RgbaFloatImage& im) -> ImageResult {...})
//                         then handles::update_dims unless the answer holds "error".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/fill.h"
#include "base/json.h"
#include "js/image.h"
#include "ops/image/rgba_image.h"

namespace js::ops {

using ::ops::RgbaFloatImage;

// A new image, or the operation's failure text.
using ImageResult = std::variant<RgbaFloatImage, std::string>;

// The JSON writers of the results (one implementation, in base).
using quiba::err_json;
using quiba::json_num;
using quiba::json_quote;
using quiba::json_str;

// "image buffer has {} values, expected {}x{}x4"
std::string shape_error(const JsImage& image);

// Moves the values out of the image without copying. On a broken invariant it
// moves nothing and answers the shape error; the image keeps its values.
std::variant<RgbaFloatImage, std::string> take(JsImage& image);

// Moves the values back; width and height come from the value's shape.
void put_back(JsImage& image, RgbaFloatImage&& taken);

// take, run op on the taken value, put back (whatever op answered) and return
// "" or op's failure text. op returns void, or a std::string failure text
// (empty for success).
template <typename F>
std::string in_place(JsImage& image, F&& op) {
  auto t = take(image);
  if (auto* err = std::get_if<std::string>(&t)) return *err;
  auto& im = std::get<RgbaFloatImage>(t);
  std::string result;
  if constexpr (std::is_void_v<std::invoke_result_t<F, RgbaFloatImage&>>) {
    op(im);
  } else {
    result = op(im);
  }
  put_back(image, std::move(im));
  return result;
}

// Lends the values read-only to op for the duration of the call (moved out and
// back, never copied). Nothing and the shape error on a broken invariant;
// otherwise op's answer.
template <typename F>
auto with_view(JsImage& image, F&& op)
    -> std::variant<std::invoke_result_t<F, const RgbaFloatImage&>, std::string> {
  using R = std::invoke_result_t<F, const RgbaFloatImage&>;
  auto t = take(image);
  if (auto* err = std::get_if<std::string>(&t)) return *err;
  auto& im = std::get<RgbaFloatImage>(t);
  struct Restore {
    JsImage& img;
    RgbaFloatImage& im;
    ~Restore() { put_back(img, std::move(im)); }
  } restore{image, im};
  return std::variant<R, std::string>(std::in_place_index<0>, op(std::as_const(im)));
}

// Stores a size-changing result: on success the image takes the new values
// and size and the answer is {"width":W,"height":H}; on failure the image is
// unchanged and the answer is err_json of the message between single quotes.
std::string sized(ImageResult&& result, JsImage& image);

// A size-changing operation end to end: the shape check (its failure as
// err_json), op on the lent values, then sized.
template <typename F>
std::string resized(JsImage& image, F&& op) {
  std::optional<ImageResult> result;
  auto v = with_view(image, [&](const RgbaFloatImage& im) {
    result.emplace(op(im));
    return 0;
  });
  if (auto* err = std::get_if<std::string>(&v)) return err_json(*err);
  return sized(std::move(*result), image);
}

// After a size-changing native: records the image's new size in the handle
// registry unless the answer holds the word "error".
void record_size(uint64_t id, const std::string& answer, const JsImage& image);

// An id for a message, as the script passed it: "3", "2.5", "-1", "NaN",
// "inf", "-inf".
std::string format_id(double id);

// The noise binding: octaves below 2 become 1, then noise::fill on the taken
// values. "" or the take's message.
std::string fill_noise(JsImage& image, int32_t octaves, uint32_t seed, float scale);

// {"id":N,"width":W,"height":H}: the answer of a native that made an image.
std::string id_size_json(uint64_t id, uint32_t width, uint32_t height);

// Missing or wrong-kind handle texts.
inline constexpr std::string_view kInvalidImageHandle = "invalid image handle {}";
inline constexpr std::string_view kInvalidImageHandles = "invalid image handle(s) {}/{}";
inline constexpr std::string_view kInvalidCanvasHandle = "invalid canvas handle {}";
inline constexpr std::string_view kInvalidCanvasPathHandle = "invalid canvas/path handle {}/{}";
inline constexpr std::string_view kInvalidReferenceHandle = "invalid reference handle {}";
inline constexpr std::string_view kInvalidAnimationHandle = "invalid animation handle {}";
inline constexpr std::string_view kNoImageHandle = "no image handle {}";

std::string invalid_image_handle(double id);
std::string invalid_image_handles(double id1, double id2);
std::string invalid_canvas_handle(double id);
std::string invalid_canvas_path_handle(double canvas_id, double path_id);
std::string invalid_reference_handle(double id);
std::string invalid_animation_handle(double id);
std::string no_image_handle(double id);

// The natives' name for quiba::fill: fills the "{}" places of a fixed text in order.
inline std::string fill_text(std::string_view pattern, std::initializer_list<std::string_view> args) {
  return quiba::fill(pattern, args);
}

}  // namespace js::ops
