/*
 * Moves pixel values between a handle's JsImage and the operations' RgbaFloatImage without
 * copying, and builds the answer texts natives share. take checks the shape and moves the values
 * out, leaving the image empty until put_back returns them with the value's own width and height.
 * in_place, sized and fill_noise rely on that pairing. Handle messages fill fixed patterns with
 * the id as format_id writes it.
 */
#include "js/ops.h"

#include <cmath>

#include "js/handles.h"
#include "ops/filter/noise.h"

namespace js::ops {

std::string shape_error(const JsImage& image) {
  return quiba::fill("image buffer has {} values, expected {}x{}x4",
                   {std::to_string(image.data.size()), std::to_string(image.width),
                    std::to_string(image.height)});
}

std::variant<RgbaFloatImage, std::string> take(JsImage& image) {
  // On a bad shape nothing has moved yet, so the image keeps its values.
  if (!image.shape_ok()) return shape_error(image);
  RgbaFloatImage out;
  out.width = image.width;
  out.height = image.height;
  out.data = std::move(image.data);
  // Sets the moved-from vector to a known empty state rather than leaving it unspecified.
  image.data = {};
  return out;
}

void put_back(JsImage& image, RgbaFloatImage&& taken) {
  image.width = taken.width;
  image.height = taken.height;
  image.data = std::move(taken.data);
  taken.data = {};
}

std::string sized(ImageResult&& result, JsImage& image) {
  // On failure the image is left as it was; a message "too big" becomes err_json("'too big'").
  if (auto* msg = std::get_if<std::string>(&result)) return err_json("'" + *msg + "'");
  auto& im = std::get<RgbaFloatImage>(result);
  put_back(image, std::move(im));
  return "{\"width\":" + std::to_string(image.width) + ",\"height\":" +
         std::to_string(image.height) + "}";
}

std::string fill_noise(JsImage& image, int32_t octaves, uint32_t seed, float scale) {
  // Octave counts of 1 or less, negatives included, become 1: 0 and -3 give 1, 5 stays 5.
  const uint32_t oct = octaves < 2 ? 1u : static_cast<uint32_t>(octaves);
  return in_place(image, [&](RgbaFloatImage& im) { ::ops::noise::fill(im, oct, seed, scale); });
}

void record_size(uint64_t id, const std::string& answer, const JsImage& image) {
  // Any answer containing "error" skips the update, so the registry keeps the old size whenever
  // sized or resized failed.
  if (answer.find("error") != std::string::npos) return;
  handles::update_dims(id, image.width, image.height);
}

std::string id_size_json(uint64_t id, uint32_t width, uint32_t height) {
  return "{\"id\":" + std::to_string(id) + ",\"width\":" + std::to_string(width) + ",\"height\":" +
         std::to_string(height) + "}";
}

std::string format_id(double id) { return quiba::num_text(id); }

std::string invalid_image_handle(double id) { return quiba::fill(kInvalidImageHandle, {format_id(id)}); }
std::string invalid_image_handles(double a, double b) {
  return quiba::fill(kInvalidImageHandles, {format_id(a), format_id(b)});
}
std::string invalid_canvas_handle(double id) { return quiba::fill(kInvalidCanvasHandle, {format_id(id)}); }
std::string invalid_canvas_path_handle(double c, double p) {
  return quiba::fill(kInvalidCanvasPathHandle, {format_id(c), format_id(p)});
}
std::string invalid_reference_handle(double id) {
  return quiba::fill(kInvalidReferenceHandle, {format_id(id)});
}
std::string invalid_animation_handle(double id) {
  return quiba::fill(kInvalidAnimationHandle, {format_id(id)});
}
std::string no_image_handle(double id) { return quiba::fill(kNoImageHandle, {format_id(id)}); }

}  // namespace js::ops
