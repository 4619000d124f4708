// _drawText: one line of text onto an image handle, in place.
// _imageToSVG: an image handle traced into SVG text.
#include <string>
#include <vector>

#include "js/handles.h"
#include "js/natives.h"
#include "js/ops.h"
#include "js/trace_options.h"
#include "ops/text/text.h"
#include "ops/vectorize/trace.h"

namespace js::natives {
namespace {

inline constexpr std::string_view kPackedText = "_drawText: packed must be [r,g,b,a,x,y,size], got len {}";

// packed: r, g, b, a, x, y, size. The list is checked before the handle.
// The numbers arrive as given, so that a refused size is named as the script
// wrote it; the others become Floats.
std::string draw_text(double id, const std::string& text, const std::string& family, const std::string& anchor,
                      const std::vector<double>& packed) {
  if (packed.size() != 7) return ops::fill_text(kPackedText, {std::to_string(packed.size())});
  JsImage* image = handles::image_ptr(handles::id_from_number(id));
  if (!image) return ops::invalid_image_handle(id);
  using quiba::js::natives::script_float;
  ::ops::text::TextRequest req;
  req.text = text;
  req.family = family;
  req.anchor = anchor;
  req.r = script_float(packed[0]);
  req.g = script_float(packed[1]);
  req.b = script_float(packed[2]);
  req.a = script_float(packed[3]);
  req.x = script_float(packed[4]);
  req.y = script_float(packed[5]);
  req.size = packed[6];
  return ops::in_place(*image, [&](::ops::RgbaFloatImage& im) -> std::string {
    return ::ops::text::draw_text(im, req).error();
  });
}

// {"svg":...} or {"error":...}, both written with the JSON string writer so
// that any SVG or message parses. The image is only read.
std::string image_to_svg(double id, const std::string& options) {
  JsImage* image = handles::image_ptr(handles::id_from_number(id));
  auto error = [](std::string_view message) { return "{\"error\":" + ops::json_str(message) + "}"; };
  if (!image) return error(ops::invalid_image_handle(id));
  const ::ops::vectorize::VectorizeConfig config = trace_options(options);
  auto traced = ops::with_view(*image, [&](const ::ops::RgbaFloatImage& im) {
    return ::ops::vectorize::image_to_svg(im.data, im.width, im.height, config);
  });
  if (auto* shape = std::get_if<std::string>(&traced)) return error(*shape);
  auto& result = std::get<0>(traced);
  if (!result.ok()) return error(result.error());
  return "{\"svg\":" + ops::json_str(result.value()) + "}";
}

using quiba::js::natives::native;

}  // namespace

QUIBA_NATIVES(text_draw) = {
    native<&draw_text>("_drawText", 45),
    native<&image_to_svg>("_imageToSVG", 143),
};

}  // namespace js::natives
