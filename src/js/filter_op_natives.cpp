// The neighbourhood filter natives: blurs, edge detectors, morphology, noise
// and painterly filters that change an image handle's pixels in place and keep
// its size. Each looks the image up, runs its adapter (js/ops_filter.h) and
// answers "" or a message ("invalid image handle {}" for an id that names no
// image, the take's message for a broken image).
#include <string>

#include "js/handles.h"
#include "js/natives.h"
#include "js/ops.h"
#include "js/ops_filter.h"

namespace js::natives {
namespace {

using quiba::js::natives::NativeArgs;
using quiba::js::natives::NativeResult;

// The image of argument 0 handed to the adapter, or the missing-handle text.
template <typename F>
NativeResult on_image(const NativeArgs& a, F&& adapter) {
  const double id = a.number(0);
  JsImage* img = handles::image_ptr(handles::id_from_number(id));
  if (!img) return ops::invalid_image_handle(id);
  return adapter(*img);
}

NativeResult gaussian_blur(NativeArgs& a) {
  return on_image(a, [&](JsImage& im) { return ops::gaussian_blur(im, a.f32(1)); });
}
NativeResult anisotropic_blur(NativeArgs& a) {
  return on_image(a, [&](JsImage& im) { return ops::anisotropic_blur(im, a.f32(1), a.f32(2)); });
}
NativeResult motion_blur(NativeArgs& a) {
  return on_image(a, [&](JsImage& im) { return ops::motion_blur(im, a.f32(1), a.f32(2)); });
}
NativeResult kuwahara(NativeArgs& a) {
  return on_image(a, [&](JsImage& im) { return ops::kuwahara(im, a.i32(1)); });
}
NativeResult anisotropic_kuwahara(NativeArgs& a) {
  return on_image(a, [&](JsImage& im) { return ops::anisotropic_kuwahara(im, a.i32(1)); });
}
NativeResult pencil_sketch(NativeArgs& a) {
  return on_image(a, [&](JsImage& im) { return ops::pencil_sketch(im, a.f32(1)); });
}
NativeResult median_blur(NativeArgs& a) {
  return on_image(a, [&](JsImage& im) { return ops::median_blur(im, a.i32(1)); });
}
NativeResult non_local_means(NativeArgs& a) {
  return on_image(a, [&](JsImage& im) { return ops::non_local_means(im, a.i32(1), a.i32(2), a.f32(3)); });
}
NativeResult box_blur(NativeArgs& a) {
  return on_image(a, [&](JsImage& im) { return ops::box_blur(im, a.i32(1)); });
}
NativeResult dither(NativeArgs& a) {
  return on_image(a, [](JsImage& im) { return ops::dither(im); });
}
NativeResult pixelate(NativeArgs& a) {
  return on_image(a, [&](JsImage& im) { return ops::pixelate(im, a.i32(1)); });
}
NativeResult sobel(NativeArgs& a) {
  return on_image(a, [](JsImage& im) { return ops::sobel(im); });
}
NativeResult sharpen(NativeArgs& a) {
  return on_image(a, [&](JsImage& im) { return ops::sharpen(im, a.f32(1)); });
}
NativeResult dilate(NativeArgs& a) {
  return on_image(a, [&](JsImage& im) { return ops::dilate(im, a.i32(1)); });
}
NativeResult erode(NativeArgs& a) {
  return on_image(a, [&](JsImage& im) { return ops::erode(im, a.i32(1)); });
}
NativeResult film_grain(NativeArgs& a) {
  return on_image(a, [&](JsImage& im) { return ops::film_grain(im, a.f32(1)); });
}
// _addNoise(id, kind, sigma, color, seed)
NativeResult add_noise(NativeArgs& a) {
  return on_image(a, [&](JsImage& im) {
    return ops::add_noise(im, a.i32(1), a.f32(2), a.i32(3) != 0, ops::noise_seed(a.number(4)));
  });
}
NativeResult canny(NativeArgs& a) {
  return on_image(a, [&](JsImage& im) { return ops::canny(im, a.f32(1), a.f32(2)); });
}
NativeResult bilateral_blur(NativeArgs& a) {
  return on_image(a, [&](JsImage& im) { return ops::bilateral_blur(im, a.i32(1), a.f32(2), a.f32(3)); });
}
NativeResult oil_paint(NativeArgs& a) {
  return on_image(a, [&](JsImage& im) { return ops::oil_paint(im, a.i32(1), a.i32(2)); });
}
NativeResult convolve(NativeArgs& a) {
  return on_image(a, [&](JsImage& im) { return ops::convolve(im, a.floats(1), a.i32(2), a.i32(3)); });
}
NativeResult orientation_field(NativeArgs& a) {
  return on_image(a, [&](JsImage& im) { return ops::orientation_field(im, a.f32(1)); });
}

}  // namespace

// _differenceMap belongs to the compositing family.
QUIBA_NATIVES(filter_ops) = {
    {"_gaussianBlur", &gaussian_blur},
    {"_anisotropicBlur", &anisotropic_blur},
    {"_motionBlur", &motion_blur},
    {"_kuwahara", &kuwahara},
    {"_anisotropicKuwahara", &anisotropic_kuwahara},
    {"_pencilSketch", &pencil_sketch},
    {"_medianBlur", &median_blur},
    {"_nonLocalMeans", &non_local_means},
    {"_boxBlur", &box_blur},
    {"_dither", &dither},
    {"_pixelate", &pixelate},
    {"_sobel", &sobel},
    {"_sharpen", &sharpen},
    {"_dilate", &dilate},
    {"_erode", &erode},
    {"_filmGrain", &film_grain},
    {"_addNoise", &add_noise},
    {"_canny", &canny},
    {"_bilateralBlur", &bilateral_blur},
    {"_oilPaint", &oil_paint},
    {"_convolve", &convolve},
    {"_orientationField", &orientation_field},
};

}  // namespace js::natives
