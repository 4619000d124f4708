#include "ornifex/algo/params.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/saturate.h"

namespace ornifex_algo {

namespace {

constexpr std::string_view kLabels[FilterParams::kVariantCount] = {
    "Gaussian Blur", "Box Blur", "Motion Blur", "Radial Blur", "Surface Blur", "Unsharp Mask", "Smart Sharpen",
    "High Pass", "Add Noise", "Median", "Dust & Scratches", "Minimum", "Maximum", "Offset", "Mosaic", "Emboss",
    "Find Edges", "Solarize", "Invert", "Desaturate", "Twirl", "Pinch", "Spherize", "Wave", "Ripple",
    "Polar Coordinates", "Color Halftone", "Crystallize", "Facet", "Fragment", "Mezzotint", "Pointillize",
    "Diffuse", "Extrude", "Oil Paint", "Tiles", "Trace Contour", "Wind", "Displace", "Shear", "ZigZag", "Fibers",
    "Lens Flare", "Lighting Effects", "Relight", "Reduce Noise", "Smart Blur", "Lens Blur", "Shape Blur",
    "Tilt-Shift", "Iris Blur", "Field Blur", "Spin Blur", "Path Blur", "Custom", "HSB/HSL", "Color to Alpha",
    "De-Interlace", "NTSC Colors", "Filter Gallery"};

// max(x, 0) with NaN treated as 0.
float pos(float x) { return x > 0.0f ? x : 0.0f; }
// A float rounded up to a whole pixel count (NaN gives 0, saturating).
uint32_t ceil_px(float x) { return quiba::sat_cast<uint32_t>(std::ceil(x)); }
uint32_t plus(uint32_t a, uint32_t b) {
  return a > std::numeric_limits<uint32_t>::max() - b ? std::numeric_limits<uint32_t>::max() : a + b;
}
Halo px(uint32_t n) { return Halo::px(n); }
Halo tilt_margin(float blur) { return px(plus(ceil_px(std::clamp(blur, 0.0f, 500.0f) * 0.6f * 3.0f + 2.0f), 1)); }

using P = FilterParams;

struct HaloOf {
  Halo operator()(const P::GaussianBlur& p) const { return px(plus(ceil_px(3.0f * pos(p.radius)), 1)); }
  Halo operator()(const P::HighPass& p) const { return px(plus(ceil_px(3.0f * pos(p.radius)), 1)); }
  Halo operator()(const P::UnsharpMask& p) const { return px(plus(ceil_px(3.0f * pos(p.radius)), 1)); }
  Halo operator()(const P::SmartSharpen& p) const { return px(plus(ceil_px(3.0f * pos(p.radius)), 1)); }
  Halo operator()(const P::BoxBlur& p) const { return px(plus(ceil_px(pos(p.radius)), 1)); }
  Halo operator()(const P::SurfaceBlur& p) const { return px(plus(ceil_px(pos(p.radius)), 1)); }
  Halo operator()(const P::Median& p) const { return px(plus(ceil_px(pos(p.radius)), 1)); }
  Halo operator()(const P::DustAndScratches& p) const { return px(plus(ceil_px(pos(p.radius)), 1)); }
  Halo operator()(const P::Minimum& p) const { return px(plus(ceil_px(pos(p.radius)), 1)); }
  Halo operator()(const P::Maximum& p) const { return px(plus(ceil_px(pos(p.radius)), 1)); }
  Halo operator()(const P::SmartBlur& p) const { return px(plus(ceil_px(pos(p.radius)), 1)); }
  Halo operator()(const P::LensBlur& p) const { return px(plus(ceil_px(pos(p.radius)), 1)); }
  Halo operator()(const P::MotionBlur& p) const { return px(plus(ceil_px(std::fabs(p.distance) * 0.5f), 2)); }
  Halo operator()(const P::Mosaic& p) const { return px(plus(ceil_px(std::max(p.cellSize, 1.0f)), 1)); }
  Halo operator()(const P::Emboss& p) const { return px(plus(ceil_px(std::fabs(p.height)), 2)); }
  Halo operator()(const P::FindEdges&) const { return px(1); }
  Halo operator()(const P::AddNoise&) const { return px(0); }
  Halo operator()(const P::Solarize&) const { return px(0); }
  Halo operator()(const P::Invert&) const { return px(0); }
  Halo operator()(const P::Desaturate&) const { return px(0); }
  Halo operator()(const P::Mezzotint&) const { return px(0); }
  Halo operator()(const P::Fibers&) const { return px(0); }
  Halo operator()(const P::LensFlare&) const { return px(0); }
  Halo operator()(const P::HsbHsl&) const { return px(0); }
  Halo operator()(const P::ColorToAlpha&) const { return px(0); }
  Halo operator()(const P::NtscColors&) const { return px(0); }
  Halo operator()(const P::RadialBlur&) const { return Halo::whole(); }
  Halo operator()(const P::Offset&) const { return Halo::whole(); }
  Halo operator()(const P::Twirl&) const { return Halo::whole(); }
  Halo operator()(const P::Pinch&) const { return Halo::whole(); }
  Halo operator()(const P::Spherize&) const { return Halo::whole(); }
  Halo operator()(const P::Wave&) const { return Halo::whole(); }
  Halo operator()(const P::Ripple&) const { return Halo::whole(); }
  Halo operator()(const P::PolarCoordinates&) const { return Halo::whole(); }
  Halo operator()(const P::Tiles&) const { return Halo::whole(); }
  Halo operator()(const P::Displace&) const { return Halo::whole(); }
  Halo operator()(const P::Shear&) const { return Halo::whole(); }
  Halo operator()(const P::ZigZag&) const { return Halo::whole(); }
  Halo operator()(const P::SpinBlur&) const { return Halo::whole(); }
  Halo operator()(const P::ColorHalftone& p) const { return px(plus(ceil_px(pos(3.0f * p.maxRadius)), 1)); }
  Halo operator()(const P::Crystallize& p) const { return px(plus(ceil_px(3.0f * std::max(p.cellSize, 1.0f)), 1)); }
  Halo operator()(const P::Facet&) const { return px(4); }
  Halo operator()(const P::Fragment&) const { return px(5); }
  Halo operator()(const P::Pointillize& p) const { return px(plus(ceil_px(2.0f * std::max(p.cellSize, 1.0f)), 1)); }
  Halo operator()(const P::Diffuse&) const { return px(2); }
  Halo operator()(const P::TraceContour&) const { return px(2); }
  Halo operator()(const P::LightingEffects&) const { return px(2); }
  Halo operator()(const P::DeInterlace&) const { return px(2); }
  Halo operator()(const P::Extrude& p) const {
    return px(plus(
        ceil_px(3.0f * std::clamp(p.size, 2.0f, 255.0f) + 0.25f * std::clamp(p.depth, 0.0f, 255.0f) + 1.0f), 1));
  }
  Halo operator()(const P::OilPaint& p) const {
    const float s = std::clamp(p.stylization, 0.1f, 10.0f), c = std::clamp(p.scale, 0.1f, 10.0f);
    return px(plus(ceil_px((2.0f * s + 1.5f) + 3.0f * (0.6f * c + 0.8f) + 7.5f + 4.0f), 1));
  }
  Halo operator()(const P::Wind& p) const { return px(p.method == 1 ? 41 : p.method == 2 ? 13 : 17); }
  Halo operator()(const P::Relight& p) const { return px(p.intensity == 0.0f ? 0 : 321); }
  Halo operator()(const P::ReduceNoise&) const { return px(35); }
  Halo operator()(const P::ShapeBlur& p) const { return px(plus(ceil_px(std::min(pos(p.radius), 1000.0f)), 1)); }
  Halo operator()(const P::TiltShift& p) const { return tilt_margin(p.blur); }
  Halo operator()(const P::IrisBlur& p) const {
    float m = 0.0f;
    for (const auto& pin : p.pins) m = std::max(m, pin.blur);
    return tilt_margin(m);
  }
  Halo operator()(const P::FieldBlur& p) const {
    float m = 0.0f;
    for (const auto& pin : p.pins) m = std::max(m, pin.blur);
    return tilt_margin(m);
  }
  Halo operator()(const P::PathBlur& p) const {
    if (p.paths.empty()) return px(2);
    float m = 0.0f;
    for (const auto& path : p.paths) m = std::max(m, std::fabs(path.speed));
    return px(plus(ceil_px(m * 0.5f + 1.0f), 1));
  }
  Halo operator()(const P::Custom&) const { return px(3); }
  Halo operator()(const P::FilterGallery& p) const { return px(artistic_fx::reach(p.effects)); }
};

}  // namespace

Halo FilterParams::halo() const { return std::visit(HaloOf{}, v); }

Halo FilterParams::halo_for(const ornifex_geom::Rect& area) const {
  const auto* r = get_if<Relight>();
  if (!r || r->intensity == 0.0f) return halo();
  const int64_t w = int64_t(area.x1) - area.x0, h = int64_t(area.y1) - area.y0;
  if (w <= 0 || h <= 0) return px(321);
  const float shorter = float(std::min(w, h));
  const float k = std::clamp(r->softness, 1.0f, 100.0f) / 100.0f * 0.08f * std::max(shorter, 1.0f);
  const float sigma = std::clamp(k, 2.0f, 96.0f);
  const uint32_t blur = plus(ceil_px(3.0f * pos(sigma)), 1);
  const uint32_t extra = quiba::sat_round<uint32_t>(std::clamp(std::round(sigma), 1.0f, 32.0f));
  return px(std::min<uint32_t>(plus(blur, extra), uint32_t(std::numeric_limits<int32_t>::max())));
}

std::string_view FilterParams::tag_label(uint8_t tag) {
  return tag < kVariantCount ? kLabels[tag] : std::string_view{};
}

std::string FilterParams::label() const {
  if (const auto* g = get_if<FilterGallery>(); g && g->effects.size() == 1)
    return std::string(GalleryFilter::name(g->effects.front().filter));
  return std::string(tag_label(tag()));
}

}  // namespace ornifex_algo
