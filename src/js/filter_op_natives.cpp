// The neighbourhood filter natives: blurs, edge detectors, morphology, noise
// and painterly filters that change an image handle's pixels in place and keep
// its size. Each row binds an ops::filter operation; sizes, radii and level
// counts reach it widened with their sign, so a negative one is refused there.
// Refused arguments leave the image unchanged and answer "": the operations'
// messages are for C++ callers, scripts are told nothing.
#include "js/natives.h"
#include "ops/filter/filter_edges.h"
#include "ops/filter/filter_noise.h"
#include "ops/filter/filter_paint.h"
#include "ops/filter/filter_smooth.h"

namespace quiba::js::natives {
namespace {
namespace filter = ::ops::filter;
}  // namespace

// _differenceMap belongs to the compositing family.
QUIBA_NATIVES(filter_ops) = {
    native<&filter::gaussian_blur, Refusal::Quiet>("_gaussianBlur", 54),
    native<&filter::anisotropic_blur, Refusal::Quiet>("_anisotropicBlur", 55),
    native<&filter::motion_blur, Refusal::Quiet>("_motionBlur", 56),
    native<&filter::kuwahara, Refusal::Quiet>("_kuwahara", 57),
    native<&filter::anisotropic_kuwahara, Refusal::Quiet>("_anisotropicKuwahara", 58),
    native<&filter::pencil_sketch, Refusal::Quiet>("_pencilSketch", 59),
    native<&filter::median_blur, Refusal::Quiet>("_medianBlur", 60),
    native<&filter::non_local_means, Refusal::Quiet>("_nonLocalMeans", 61),
    native<&filter::box_blur, Refusal::Quiet>("_boxBlur", 62),
    native<&filter::dither>("_dither", 63),
    native<&filter::pixelate>("_pixelate", 64),
    native<&filter::sobel>("_sobel", 66),
    native<&filter::sharpen, Refusal::Quiet>("_sharpen", 67),
    native<&filter::dilate, Refusal::Quiet>("_dilate", 69),
    native<&filter::erode, Refusal::Quiet>("_erode", 70),
    native<&filter::film_grain, Refusal::Quiet>("_filmGrain", 71),
    native<&filter::add_noise_from_script, Refusal::Quiet>("_addNoise", 72),
    native<&filter::canny>("_canny", 73),
    native<&filter::bilateral_blur, Refusal::Quiet>("_bilateralBlur", 74),
    native<&filter::oil_paint, Refusal::Quiet>("_oilPaint", 75),
    native<&filter::convolve, Refusal::Quiet>("_convolve", 76),
    native<&filter::orientation_field, Refusal::Quiet>("_orientationField", 121),
};

}  // namespace quiba::js::natives
