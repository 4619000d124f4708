/*
 * Two-image compositing natives and single-pixel access on image handles. The blend, mask and
 * difference natives go through with_two_images, which looks up both handles, then checks the
 * argument status, then hands over to run_on_pair. run_on_pair clones the other image when it is
 * the same handle, checks shapes, takes this image's values with in_place and lends the other's
 * with with_view. color_match calls run_on_pair directly so that it can give a separate message
 * for each missing handle. The pixel natives compare coordinates as unsigned numbers, and the
 * table at the end binds each function to its script name and number.
 */
#include "js/composite_natives.h"

#include <algorithm>
#include <optional>

#include "base/json.h"
#include "js/handles.h"
#include "js/natives.h"
#include "js/ops.h"
#include "ops/color/checked.h"
#include "ops/color/color_match.h"
#include "ops/composite/composition.h"
#include "ops/filter/filter_edges.h"

namespace js::natives {
namespace {

using ::ops::RgbaFloatImage;

// The clamp of the pixel writers: max(0, min(1, v)); NaN gives 1.
inline float clamp_component(float v) { return std::max(0.0f, std::min(1.0f, v)); }

// Runs op(this image's taken values, the other's lent values) and answers its
// text. The other image is copied first when it is this image, so the
// operation reads unchanged pixels while it writes; a broken value count of
// either answers the shape message and changes nothing.
template <typename Op>
std::string run_on_pair(double id, JsImage& img, JsImage& other, Op&& op) {
  // Holds a clone only when both handles name the same image; src points into it, so it has to
  // outlive the with_view call below.
  std::optional<JsImage> copy;
  JsImage* src = &other;
  // Same handle: in_place takes img's values for writing, so reading them through the same JsImage
  // would see taken or half-written pixels.
  if (src == &img) {
    // The shape is checked before cloning, so a broken image answers its shape message and no copy
    // is made.
    if (!img.shape_ok()) return ops::shape_error(img);
    copy = JsImage::clone_from(img);
    if (!copy) return ops::fill_text(kSelfCopyFailed, {ops::format_id(id)});
    src = &*copy;
  }
  // For a distinct other image this checks its shape; in the self case it checks the clone.
  if (!src->shape_ok()) return ops::shape_error(*src);
  // The text that the lambda returns becomes the native's answer.
  return ops::in_place(img, [&](RgbaFloatImage& im) -> std::string {
    // Wrapped: with_view cannot answer a plain text beside its own error text.
    auto lent = ops::with_view(*src, [&](const RgbaFloatImage& o) { return std::optional<std::string>(op(im, o)); });
    // Index 1 of the variant is with_view's own error text; index 0 is the optional that wraps
    // op's text.
    if (auto* err = std::get_if<1>(&lent)) return *err;
    return *std::get<0>(lent);
  });
}

// The blend, mask and difference natives: both images looked up together,
// then the refusal of an argument as it is; a failure text of the operation
// comes back between double quotes.
template <typename Op>
std::string with_two_images(double id, double other_id, Op&& op, const quiba::Status& arguments = {}) {
  // Both ids are looked up before either is checked, so a missing one on either side gives the
  // single message that names both ids.
  JsImage* img = handles::image_ptr(handles::id_from_number(id));
  JsImage* other = handles::image_ptr(handles::id_from_number(other_id));
  if (!img || !other) return ops::invalid_image_handles(id, other_id);
  // The argument refusal comes only after the lookups, so a missing handle is reported ahead of a
  // bad factor; the refusal text passes on unquoted.
  if (!arguments.ok()) return arguments.error();
  return run_on_pair(id, *img, *other, [&](RgbaFloatImage& im, const RgbaFloatImage& o) {
    const std::optional<std::string> failure = op(im, o);
    // No failure answers ""; a failure text is answered as a JSON string, between double quotes
    // and escaped.
    return failure ? ops::json_quote(*failure) : std::string();
  });
}

// A factor that is NaN or infinite would write NaN or infinite values over
// the whole overlap; it is refused, naming the method.
std::string blend_named(std::string_view method, double id, double other_id, int32_t x, int32_t y, float factor,
                        int32_t mode) {
  // On failure, f's error names the method, for example "blend: factor must be a finite number,
  // got NaN".
  const auto f = ::ops::color::checked::finite_floats(method, {{"factor", factor}});
  // The lambda below reads (*f)[0] only when f holds a value, because with_two_images returns the
  // refusal before it runs the operation.
  const quiba::Status arguments = f ? quiba::Status() : quiba::fail(f.error());
  return with_two_images(
      id, other_id,
      [&](RgbaFloatImage& im, const RgbaFloatImage& top) {
        ::ops::composition::blend_at(im, top, x, y, static_cast<uint32_t>(mode), (*f)[0]);
        // blend_at yields no failure text, so every blend that gets this far answers "".
        return std::optional<std::string>();
      },
      arguments);
}

}  // namespace

// A blend is blendAt at offset (0,0), refused under the name "blend".
std::string blend(double id, double other_id, float factor, int32_t mode) {
  return blend_named("blend", id, other_id, 0, 0, factor, mode);
}

std::string blend_at(double id, double other_id, int32_t x, int32_t y, float factor, int32_t mode) {
  return blend_named("blendAt", id, other_id, x, y, factor, mode);
}

std::string apply_mask(double id, double mask_id) {
  // The mask operation's optional failure text is quoted by with_two_images.
  return with_two_images(id, mask_id, [](RgbaFloatImage& im, const RgbaFloatImage& mask) {
    return ::ops::composition::mask(im, mask);
  });
}

std::string difference_map(double id, double reference_id) {
  return with_two_images(id, reference_id, [](RgbaFloatImage& im, const RgbaFloatImage& ref) {
    ::ops::filter::difference_map(im, ref);
    // difference_map yields no failure text, so the answer is "" once both images exist and their
    // shapes are whole.
    return std::optional<std::string>();
  });
}

std::string color_match(double id, double reference_id) {
  // Looked up one at a time, the image first: when both ids are missing, only the image's message
  // is given.
  JsImage* img = handles::image_ptr(handles::id_from_number(id));
  if (!img) return ops::invalid_image_handle(id);
  JsImage* ref = handles::image_ptr(handles::id_from_number(reference_id));
  if (!ref) return ops::invalid_reference_handle(reference_id);
  return run_on_pair(id, *img, *ref, [](RgbaFloatImage& im, const RgbaFloatImage& r) {
    // The result's error() is answered as it is, without the quoting that with_two_images adds.
    return ::ops::color::color_match(im, r).error();
  });
}

namespace {

std::string out_of_bounds(int32_t x, int32_t y, const JsImage& img) {
  // Coordinates are printed as unsigned, so x = -1 shows as 4294967295.
  return ops::fill_text(kPixelOutOfBounds,
                        {std::to_string(static_cast<uint32_t>(x)), std::to_string(static_cast<uint32_t>(y)),
                         std::to_string(img.width), std::to_string(img.height)});
}

bool inside(int32_t x, int32_t y, const JsImage& img) {
  // Because of the unsigned cast, a negative coordinate becomes at least 2^31; for example -1
  // becomes 4294967295, which no uint32 width exceeds.
  return static_cast<uint32_t>(x) < img.width && static_cast<uint32_t>(y) < img.height;
}

}  // namespace

std::string get_pixel(double id, int32_t x, int32_t y) {
  JsImage* img = handles::image_ptr(handles::id_from_number(id));
  // Every error is wrapped by err_json. The checks run in this order: handle, bounds, shape; so an
  // out-of-bounds read of a broken image reports the bounds.
  if (!img) return ops::err_json(ops::invalid_image_handle(id));
  if (!inside(x, y, *img)) return ops::err_json(out_of_bounds(x, y, *img));
  if (!img->shape_ok()) return ops::err_json(ops::shape_error(*img));
  // The offset is (x + y*width)*4, computed in size_t so it cannot overflow 32 bits; for example
  // x=2, y=1, width=10 gives 48, so r..a sit at 48..51.
  const float* p = img->data.data() + (std::size_t(uint32_t(x)) + std::size_t(uint32_t(y)) * img->width) * 4;
  std::string out = "{\"r\":";
  quiba::append_json_num_f32(out, p[0]);
  out += ",\"g\":";
  quiba::append_json_num_f32(out, p[1]);
  out += ",\"b\":";
  quiba::append_json_num_f32(out, p[2]);
  out += ",\"a\":";
  quiba::append_json_num_f32(out, p[3]);
  out += '}';
  return out;
}

std::string set_pixel(double id, int32_t x, int32_t y, float r, float g, float b, float a) {
  JsImage* img = handles::image_ptr(handles::id_from_number(id));
  if (!img) return ops::invalid_image_handle(id);
  if (!inside(x, y, *img)) return out_of_bounds(x, y, *img);
  // Bounds are checked against the handle's width and height before the pixels are taken; each
  // component is clamped, for example 1.5 becomes 1, -0.2 becomes 0 and NaN becomes 1.
  return ops::in_place(*img, [&](RgbaFloatImage& im) {
    float* p = im.px(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
    p[0] = clamp_component(r);
    p[1] = clamp_component(g);
    p[2] = clamp_component(b);
    p[3] = clamp_component(a);
  });
}

std::string fill_rectangle(double id, int32_t x, int32_t y, int32_t w, int32_t h,
                           const std::vector<float>& colour) {
  JsImage* img = handles::image_ptr(handles::id_from_number(id));
  if (!img) return ops::invalid_image_handle(id);
  float c[4] = {0, 0, 0, 1};
  // Entries beyond the fourth are ignored; missing ones keep the defaults of opaque black.
  for (std::size_t i = 0; i < 4 && i < colour.size(); ++i) c[i] = colour[i];
  // Clamping happens before the size check, but it has no effect when the rectangle is empty.
  for (float& v : c) v = clamp_component(v);
  // An empty rectangle answers "" without taking the pixels, even for a broken image.
  if (w <= 0 || h <= 0) return {};
  return ops::in_place(*img, [&](RgbaFloatImage& im) {
    // 64-bit bounds keep x + w from overflowing (2147483647 + 1 = 2147483648). For clipping, x=-3,
    // w=5, width 10 gives x0=0 and x1=2, so columns 0 and 1 are filled.
    const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(im.width, int64_t(x) + w);
    const int64_t y1 = std::min<int64_t>(im.height, int64_t(y) + h);
    for (int64_t py = y0; py < y1; ++py)
      for (int64_t px = x0; px < x1; ++px) std::copy(c, c + 4, im.px(uint32_t(px), uint32_t(py)));
  });
}

using quiba::js::natives::native;

// Each row binds a function to its script name and number.
QUIBA_NATIVES(composite) = {
    native<&color_match>("_colorMatch", 23),
    native<&fill_rectangle>("_fillRectangle", 24),
    native<&blend>("_blend", 96),
    native<&blend_at>("_blendAt", 97),
    native<&apply_mask>("_applyMask", 98),
    native<&difference_map>("_differenceMap", 99),
    native<&get_pixel>("_getPixel", 122),
    native<&set_pixel>("_setPixel", 123),
};

}  // namespace js::natives
