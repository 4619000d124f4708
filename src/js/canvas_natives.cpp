// The canvas and path natives: create canvases and paths, set paints and the
// transform, save and restore, build paths, draw them, and turn a canvas into
// an image handle.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "js/handles.h"
#include "js/image.h"
#include "js/natives.h"
#include "js/ops.h"
#include "ops/draw/canvas.h"

namespace js::natives {
namespace {

namespace draw = ::ops::draw;

// Returned as the handle number when DrawCanvas::create gives no canvas.
constexpr double kNoCanvas = -1;

// Message of a path handle with nothing to draw (the path data reader's own
// message starts with a capital).
constexpr std::string_view kPathHandleNotBuilt = "failed to build path";

// Both helpers turn a script number into a handle id and look it up; every native below checks the
// result for null before using it.
draw::DrawCanvas* canvas(double id) { return handles::canvas_ptr(handles::id_from_number(id)); }
draw::WarpPath* path(double id) { return handles::path_ptr(handles::id_from_number(id)); }

// Sizes are taken as unsigned 32-bit values: a negative one is a very large
// size, which no surface can have.
double create_canvas(int32_t width, int32_t height) {
  // The cast keeps the bits, so -1 becomes 4294967295, which create is expected to refuse, and the
  // native then returns -1.
  const auto w = static_cast<uint32_t>(width);
  const auto h = static_cast<uint32_t>(height);
  std::unique_ptr<draw::DrawCanvas> c = draw::DrawCanvas::create(w, h);
  if (!c) return kNoCanvas;
  // The handle entry records the canvas's width and height.
  return double(handles::insert(handles::make_entry(std::move(c), handles::HandleKind::Canvas, w, h)));
}

double create_path() {
  // A path has no size, so its entry is recorded as 0 by 0.
  return double(handles::insert(handles::make_entry(std::make_unique<draw::WarpPath>(), handles::HandleKind::Path, 0, 0)));
}

std::string canvas_fill(double id, float r, float g, float b, float a) {
  draw::DrawCanvas* c = canvas(id);
  if (!c) return ops::invalid_canvas_handle(id);
  c->set_fill_color({r, g, b, a});
  return {};
}

std::string canvas_pen(double id, float r, float g, float b, float a, float width) {
  draw::DrawCanvas* c = canvas(id);
  if (!c) return ops::invalid_canvas_handle(id);
  c->set_pen({r, g, b, a}, width);
  return {};
}

// Both handles are checked together and a bad one gets a single error naming both ids. A path
// whose get_path gives null is reported with kPathHandleNotBuilt and nothing is drawn. The draw
// call receives stroke == 0, so any non-zero stroke acts like 1.
std::string canvas_draw_path(double canvas_id, double path_id, int32_t stroke) {
  draw::DrawCanvas* c = canvas(canvas_id);
  draw::WarpPath* p = path(path_id);
  if (!c || !p) return ops::invalid_canvas_path_handle(canvas_id, path_id);
  const draw::Path* finished = p->get_path();
  if (!finished) return std::string(kPathHandleNotBuilt);
  c->draw_path(*finished, stroke == 0);
  return {};
}

std::string canvas_draw_path_str(double id, const std::string& data, int32_t stroke) {
  draw::DrawCanvas* c = canvas(id);
  if (!c) return ops::invalid_canvas_handle(id);
  // The error text from draw_path_str is passed back to the script unchanged.
  return c->draw_path_str(data, stroke == 0).error();
}

// The state and transform natives return nothing, so an invalid canvas id is ignored without an
// error.
void canvas_save(double id) {
  if (draw::DrawCanvas* c = canvas(id)) c->save();
}
void canvas_restore(double id) {
  if (draw::DrawCanvas* c = canvas(id)) c->restore();
}
void canvas_translate(double id, float x, float y) {
  if (draw::DrawCanvas* c = canvas(id)) c->translate(x, y);
}
void canvas_scale(double id, float sx, float sy) {
  if (draw::DrawCanvas* c = canvas(id)) c->scale(sx, sy);
}
void canvas_rotate(double id, float degrees) {
  if (draw::DrawCanvas* c = canvas(id)) c->rotate(degrees);
}

std::string canvas_linear_gradient(double id, float x1, float y1, float x2, float y2, std::span<const float> colors,
                                   std::span<const float> positions) {
  draw::DrawCanvas* c = canvas(id);
  if (!c) return ops::invalid_canvas_handle(id);
  // The stops are checked before the canvas changes, so a bad colors or positions list leaves the
  // previous paint in place.
  auto stops = draw::gradient_stops(colors, positions);
  if (!stops.ok()) return stops.error();
  c->set_linear_gradient(std::move(stops).value(), x1, y1, x2, y2);
  return {};
}

std::string canvas_radial_gradient(double id, float cx, float cy, float r, std::span<const float> colors,
                                   std::span<const float> positions) {
  draw::DrawCanvas* c = canvas(id);
  if (!c) return ops::invalid_canvas_handle(id);
  auto stops = draw::gradient_stops(colors, positions);
  if (!stops.ok()) return stops.error();
  c->set_radial_gradient(std::move(stops).value(), cx, cy, r);
  return {};
}

// Unlike the other canvas natives, this returns JSON: errors are wrapped by err_json, and success
// gives the new image handle's id and size.
std::string canvas_to_image(double id) {
  const draw::DrawCanvas* c = canvas(id);
  if (!c) return ops::err_json(ops::invalid_canvas_handle(id));
  auto image = c->to_image();
  if (!image.ok()) return ops::err_json(image.error());
  // The size is read into locals before the data is moved into the new JsImage, and is reported
  // with the new id.
  const uint32_t w = image->width;
  const uint32_t h = image->height;
  const uint64_t new_id = handles::insert(handles::image_entry(JsImage(std::move(image->data), w, h)));
  return ops::id_size_json(new_id, w, h);
}

// Like the canvas state natives, the path builders silently ignore an invalid path id.
void path_move_to(double id, float x, float y) {
  if (draw::WarpPath* p = path(id)) p->move_to(x, y);
}
void path_line_to(double id, float x, float y) {
  if (draw::WarpPath* p = path(id)) p->line_to(x, y);
}
void path_quad_to(double id, float x1, float y1, float x, float y) {
  if (draw::WarpPath* p = path(id)) p->quad_to(x1, y1, x, y);
}
void path_cubic_to(double id, float x1, float y1, float x2, float y2, float x, float y) {
  if (draw::WarpPath* p = path(id)) p->cubic_to(x1, y1, x2, y2, x, y);
}
void path_rect(double id, float x, float y, float w, float h) {
  if (draw::WarpPath* p = path(id)) p->rect(x, y, w, h);
}
void path_circle(double id, float cx, float cy, float r) {
  if (draw::WarpPath* p = path(id)) p->add_circle(cx, cy, r);
}
void path_close(double id) {
  if (draw::WarpPath* p = path(id)) p->close();
}

using quiba::js::natives::native;

// Binds each function to its script-facing name and number; the engine converts the script's
// arguments, arrays included, to the parameter types shown.
QUIBA_NATIVES(canvas) = {
    native<&create_canvas>("_createCanvas", 1),
    native<&create_path>("_createPath", 2),
    native<&canvas_fill>("_canvasFill", 124),
    native<&canvas_pen>("_canvasPen", 125),
    native<&canvas_draw_path>("_canvasDrawPath", 126),
    native<&canvas_draw_path_str>("_canvasDrawPathStr", 127),
    native<&canvas_save>("_canvasSave", 128),
    native<&canvas_restore>("_canvasRestore", 129),
    native<&canvas_translate>("_canvasTranslate", 130),
    native<&canvas_scale>("_canvasScale", 131),
    native<&canvas_rotate>("_canvasRotate", 132),
    native<&canvas_linear_gradient>("_canvasLinearGradient", 133),
    native<&canvas_radial_gradient>("_canvasRadialGradient", 134),
    native<&canvas_to_image>("_canvasToImage", 135),
    native<&path_move_to>("_pathMoveTo", 136),
    native<&path_line_to>("_pathLineTo", 137),
    native<&path_quad_to>("_pathQuadTo", 138),
    native<&path_cubic_to>("_pathCubicTo", 139),
    native<&path_rect>("_pathRect", 140),
    native<&path_circle>("_pathCircle", 141),
    native<&path_close>("_pathClose", 142),
};

}  // namespace
}  // namespace js::natives
