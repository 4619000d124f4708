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

using quiba::js::natives::NativeArgs;
using quiba::js::natives::NativeResult;
using ::ops::RgbaFloatImage;

// Offsets and sizes arrive as 32-bit integers and are widened with their
// sign, so a negative value reads as a huge unsigned one.
uint64_t widened(int32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(v)); }

NativeResult crop_native(NativeArgs& a) {
  const double raw = a.number(0);
  const uint64_t id = handles::id_from_number(raw);
  JsImage* img = handles::image_ptr(id);
  if (!img) return ops::err_json(ops::invalid_image_handle(raw));
  const uint64_t x = widened(a.i32(1)), y = widened(a.i32(2));
  const uint64_t w = widened(a.i32(3)), h = widened(a.i32(4));
  std::string answer = ops::resized(*img, [&](const RgbaFloatImage& im) -> ops::ImageResult {
    return ::ops::geometry::crop(im, x, y, w, h);
  });
  ops::record_size(id, answer, *img);
  return answer;
}

}  // namespace

QUIBA_NATIVES(geometry) = {
    {"_crop", &crop_native},
};

}  // namespace js::natives
