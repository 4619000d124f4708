// Geometry natives: size-changing operations answer {"width":W,"height":H} or
// {"error":...} and record the new size in the handle registry.
#include <cstdint>
#include <string>

#include "js/handles.h"
#include "js/natives.h"
#include "js/ops.h"
#include "ops/geometry/geometry.h"

namespace js::natives {
namespace {

using quiba::js::natives::native;
using ::ops::RgbaFloatImage;

// Offsets and sizes arrive as 32-bit integers widened with their sign, so a
// negative value reads as a huge unsigned one.
std::string crop(double raw, uint64_t x, uint64_t y, uint64_t w, uint64_t h) {
  const uint64_t id = handles::id_from_number(raw);
  JsImage* img = handles::image_ptr(id);
  if (!img) return ops::err_json(ops::invalid_image_handle(raw));
  std::string answer = ops::resized(*img, [&](const RgbaFloatImage& im) -> ops::ImageResult {
    return ::ops::geometry::crop(im, x, y, w, h);
  });
  ops::record_size(id, answer, *img);
  return answer;
}

}  // namespace

QUIBA_NATIVES(geometry) = {
    native<&crop>("_crop", 88),
};

}  // namespace js::natives
