#include <cmath>
#include <optional>

#include "base/saturate.h"
#include "js/handle_natives.h"
#include "js/handles.h"
#include "js/image.h"
#include "js/natives.h"
#include "js/ops.h"
#include "ops/geometry/geometry.h"

namespace js::natives {
namespace {

constexpr double kNoCreated = -1;

// Sizes arrive as 32-bit integers; a negative one would be a size above 2^31
// once taken as unsigned, which no image can have. Negative sizes, sizes
// beyond the pixel limit that every operation's result keeps to, and values
// that cannot be allocated are refused with -1 (the script library says which).
std::optional<JsImage> new_image(int32_t w, int32_t h, float r, float g, float b, float a) {
  if (w < 0 || h < 0 || ::ops::geometry::exceeds_pixel_limit(uint64_t(w), uint64_t(h))) return std::nullopt;
  return JsImage::filled(static_cast<uint32_t>(w), static_cast<uint32_t>(h), r, g, b, a);
}

double register_created(JsImage&& image) {
  return static_cast<double>(handles::insert(handles::image_entry(std::move(image))));
}

}  // namespace

double create_image_blank(int32_t w, int32_t h) {
  auto img = new_image(w, h, 0, 0, 0, 0);
  return img ? register_created(std::move(*img)) : kNoCreated;
}

double create_image_colored(int32_t w, int32_t h, const std::vector<float>& color) {
  float c[4] = {0, 0, 0, 1};
  // An entry beyond the float range arrives infinite and fills the image with
  // the largest float of its sign instead; NaN has no such place and is
  // refused, so that no pixel of a new image is NaN or infinite.
  for (std::size_t i = 0; i < 4 && i < color.size(); ++i) {
    if (std::isnan(color[i])) return kNoCreated;
    c[i] = quiba::sat_float(color[i]);
  }
  auto img = new_image(w, h, c[0], c[1], c[2], c[3]);
  return img ? register_created(std::move(*img)) : kNoCreated;
}

double create_noise(int32_t w, int32_t h, float scale, int32_t octaves, double seed) {
  auto img = new_image(w, h, 0, 0, 0, 1);
  if (!img) return kNoCreated;
  const uint32_t seed32 = quiba::sat_cast<uint32_t>(seed);
  if (!ops::fill_noise(*img, octaves, seed32, scale).empty()) return kNoCreated;
  return register_created(std::move(*img));
}

double clone_image(double id) {
  const uint64_t src_id = handles::id_from_number(id);
  const JsImage* src = handles::image_ptr(src_id);
  if (!src) return kNoCreated;
  auto copy = JsImage::clone_from(*src);
  if (!copy) return kNoCreated;
  const uint64_t new_id = handles::insert(handles::image_entry(std::move(*copy)));
  handles::copy_metadata(src_id, new_id);
  return static_cast<double>(new_id);
}

using quiba::js::natives::native;

QUIBA_NATIVES(create) = {
    native<&create_image_blank>("_createImageBlank", 20),
    native<&create_image_colored>("_createImageColored", 21),
    native<&create_noise>("_createNoise", 22),
    native<&clone_image>("_cloneImage", 25),
};

}  // namespace js::natives
