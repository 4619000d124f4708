/*
 * Checks the filter parameter variant and the code around it. all_defaults builds one default
 * value of every variant alternative in variant order, and three tests walk that list: tags and
 * labels, default halos, and the kernel dispatcher's answer for each filter. The other tests pin
 * margin rules for edge inputs, choice codes and defaults, Filter Gallery labels, key lookup and
 * parameter clamping, and Solarize and Invert on a few samples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ornifex/algo/gallery_filter.h"
#include "ornifex/algo/kernel.h"
#include "ornifex/algo/params.h"

using ornifex_algo::FilterParams;
using ornifex_algo::GalleryEffect;
using ornifex_algo::GalleryFilter;
using ornifex_algo::GalleryParam;
using ornifex_algo::Halo;
using P = FilterParams;

namespace {

// Expands to one default-constructed value per alternative index I, so position i holds the
// alternative whose tag the first test expects to be i.
template <std::size_t... I>
std::vector<FilterParams> all_defaults(std::index_sequence<I...>) {
  return {FilterParams(std::variant_alternative_t<I, P::Variant>{})...};
}
std::vector<FilterParams> all_defaults() { return all_defaults(std::make_index_sequence<P::kVariantCount>{}); }

}  // namespace

TEST(FilterParams, LabelsFollowTagOrder) {
  const std::vector<std::string> want{
      "Gaussian Blur", "Box Blur", "Motion Blur", "Radial Blur", "Surface Blur", "Unsharp Mask", "Smart Sharpen",
      "High Pass", "Add Noise", "Median", "Dust & Scratches", "Minimum", "Maximum", "Offset", "Mosaic", "Emboss",
      "Find Edges", "Solarize", "Invert", "Desaturate", "Twirl", "Pinch", "Spherize", "Wave", "Ripple",
      "Polar Coordinates", "Color Halftone", "Crystallize", "Facet", "Fragment", "Mezzotint", "Pointillize",
      "Diffuse", "Extrude", "Oil Paint", "Tiles", "Trace Contour", "Wind", "Displace", "Shear", "ZigZag", "Fibers",
      "Lens Flare", "Lighting Effects", "Relight", "Reduce Noise", "Smart Blur", "Lens Blur", "Shape Blur",
      "Tilt-Shift", "Iris Blur", "Field Blur", "Spin Blur", "Path Blur", "Custom", "HSB/HSL", "Color to Alpha",
      "De-Interlace", "NTSC Colors", "Filter Gallery"};
  auto all = all_defaults();
  // Sixty alternatives, one per label in the list.
  ASSERT_EQ(all.size(), 60u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].tag(), i);
    EXPECT_EQ(all[i].label(), want[i]) << i;
  }
}

TEST(FilterParams, DefaultMarginsOfEveryVariant) {
  // Margins of the default values, tag by tag; W is the whole source.
  constexpr int64_t W = -1;
  // Indexed by tag: the Motion Blur default at index 2 is 7, Relight at index 44 is 321.
  const int64_t want[60] = {4, 2, 7, W, 6, 4, 4, 31, 0, 2, 2, 2, 2, W, 11, 5, 1, 0, 0, 0,
                            W, W, W, W, W, W, 25, 31, 4, 5, 0, 11, 2, 100, 27, W, 2, 17, W, W,
                            W, 0, 0, 2, 321, 35, 4, 16, 11, 30, 3, 3, W, 2, 3, 0, 0, 2, 0, 0};
  auto all = all_defaults();
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Halo h = all[i].halo();
    EXPECT_EQ(h.whole_source ? W : int64_t(h.pixels), want[i]) << all[i].label();
  }
}

TEST(FilterParams, MarginRules) {
  EXPECT_EQ(FilterParams(P::UnsharpMask{50, 1000, 0}).halo(), Halo::px(3001));
  // A NaN or negative radius falls back to 1 pixel, and a huge one saturates at the largest
  // uint32_t.
  EXPECT_EQ(FilterParams(P::GaussianBlur{std::nanf("")}).halo(), Halo::px(1));
  EXPECT_EQ(FilterParams(P::GaussianBlur{-3}).halo(), Halo::px(1));
  EXPECT_EQ(FilterParams(P::GaussianBlur{1e30f}).halo(), Halo::px(std::numeric_limits<uint32_t>::max()));
  // A distance of -9 gives the same 7 as the default Motion Blur in the table.
  EXPECT_EQ(FilterParams(P::MotionBlur{0, -9}).halo(), Halo::px(7));
  P::Wind blast;
  blast.method = 1;
  EXPECT_EQ(FilterParams(blast).halo(), Halo::px(41));
  P::Relight off;
  off.intensity = 0;
  // With intensity 0 the margin is 0 whatever the area.
  EXPECT_EQ(FilterParams(off).halo(), Halo::px(0));
  EXPECT_EQ(FilterParams(off).halo_for({0, 0, 1000, 400}), Halo::px(0));
  P::Relight on;  // intensity 40, softness 25
  // The area bounds the margin: 33 over a 1000 x 400 area, while an empty rectangle gives 321, the
  // plain default halo.
  EXPECT_EQ(FilterParams(on).halo_for({0, 0, 1000, 400}), Halo::px(33));
  EXPECT_EQ(FilterParams(on).halo_for({}), Halo::px(321));
  // A path widens the margin, 2 without one and 27 with the default path; likewise iris pins, 3
  // bare and 184 with a second pin of blur 100.
  EXPECT_EQ(FilterParams(P::PathBlur{}).halo(), Halo::px(2));
  EXPECT_EQ(FilterParams(P::PathBlur{{ornifex_algo::BlurPath::default_()}}).halo(), Halo::px(27));
  EXPECT_EQ(FilterParams(P::IrisBlur{}).halo(), Halo::px(3));
  P::IrisBlur iris;
  iris.pins.resize(2);
  iris.pins[1].blur = 100;
  EXPECT_EQ(FilterParams(iris).halo(), Halo::px(184));
  // The presets are plain values: "Blur More" is a Gaussian Blur of 1.4.
  EXPECT_EQ(FilterParams(P::GaussianBlur{1.4f}).halo(), Halo::px(6));
  // A preset keeps its filter's label.
  EXPECT_EQ(FilterParams(P::GaussianBlur{1.4f}).label(), "Gaussian Blur");
}

TEST(FilterParams, DefaultsAndChoiceCodes) {
  P::RadialBlur r;
  EXPECT_EQ(r.quality, 1);
  // Choice tables hold word and code pairs, and their missing and unknown fields hold codes of
  // their own.
  EXPECT_EQ(P::RadialBlur::kQuality.words[2].word, "best");
  EXPECT_EQ(P::Displace::kUndefinedAreas.missing, 1);
  EXPECT_EQ(P::Displace::kUndefinedAreas.unknown, 0);
  EXPECT_EQ(P::HsbHsl{}.rowOrder, 1);
  EXPECT_EQ(P::LensBlur{}.shape, 6u);
  EXPECT_EQ(P::LensBlur::kShape.words[0].code, 3);
  EXPECT_EQ(P::Wind{}.direction, 1);
  EXPECT_EQ(P::Pointillize{}.background, ornifex_algo::kOpaqueWhite);
  EXPECT_FLOAT_EQ(P::TiltShift::kTransition.lo, 0.001f);
}

TEST(FilterParams, GalleryLabels) {
  auto pencil = GalleryFilter::from_key("coloredPencil");
  ASSERT_TRUE(pencil);
  // With one effect the label is that effect's name; with two, or none, it is Filter Gallery, and
  // an empty gallery needs no margin.
  P::FilterGallery one{{GalleryEffect::make(*pencil)}};
  EXPECT_EQ(FilterParams(one).label(), "Colored Pencil");
  P::FilterGallery two{{GalleryEffect::make(*pencil), GalleryEffect::make(GalleryFilter{46})}};
  EXPECT_EQ(FilterParams(two).label(), "Filter Gallery");
  EXPECT_EQ(FilterParams(P::FilterGallery{}).label(), "Filter Gallery");
  EXPECT_EQ(FilterParams(P::FilterGallery{}).halo(), Halo::px(0));
}

TEST(GalleryFilter, Lookup) {
  // Keys match with or without the filter.gallery. prefix, in camel case or spaced words; the
  // prefix alone, with or without its dot, matches nothing.
  EXPECT_EQ(GalleryFilter::from_key("filter.gallery.texturizer")->value, 46);
  EXPECT_EQ(GalleryFilter::from_key("CONTÉ CRAYON"), std::nullopt);  // only ASCII case folds
  EXPECT_EQ(GalleryFilter::from_key("conté crayon")->value, 30);
  EXPECT_EQ(GalleryFilter::from_key("stained glass")->value, 45);
  EXPECT_EQ(GalleryFilter::from_key("filter.gallery."), std::nullopt);
  EXPECT_EQ(GalleryFilter::from_key("filter.gallery"), std::nullopt);
  EXPECT_EQ(GalleryFilter{3}.id(), "filter.gallery.filmGrain");
  EXPECT_EQ(GalleryFilter{92 - 66}.category(), "Sketch");
}

TEST(GalleryFilter, ParamsAndSetting) {
  auto rough = *GalleryFilter::from_key("roughPastels");
  auto ps = GalleryFilter::params(rough);
  ASSERT_EQ(ps.size(), 7u);
  EXPECT_EQ(ps[2].name, "texture");
  EXPECT_EQ(ps[2].kind, GalleryParam::Kind::Choice);
  EXPECT_EQ(ps[2].words.size(), 4u);
  EXPECT_EQ(ps[6].kind, GalleryParam::Kind::Flag);
  EXPECT_EQ(ps[3].min, 50.0f);
  EXPECT_EQ(ps[3].def, 100.0f);
  // json entries (colours) are not parameters.
  EXPECT_EQ(GalleryFilter::params(*GalleryFilter::from_key("neonGlow")).size(), 2u);

  GalleryEffect e = GalleryEffect::make(rough);
  EXPECT_EQ(e.get("scaling"), 100.0f);
  EXPECT_EQ(e.get("texture"), 0.0f);
  // set clamps to the parameter's range: scaling 500 becomes 200; a choice of 2.5 rounds to 3 and
  // 99 is held at 3, the last of its four words; for a flag, -0.1 becomes 1.
  e.set("scaling", 500);
  EXPECT_EQ(e.get("scaling"), 200.0f);
  e.set("texture", 2.5f);
  EXPECT_EQ(e.get("texture"), 3.0f);
  e.set("texture", 99);
  EXPECT_EQ(e.get("texture"), 3.0f);
  e.set("invert", -0.1f);
  EXPECT_EQ(e.get("invert"), 1.0f);
  // set_choice matches words regardless of ASCII case; an unknown word keeps the value, and an
  // unknown name adds no entry.
  e.set_choice("light", "TOPLEFT");
  EXPECT_EQ(e.get("light"), 3.0f);
  e.set_choice("light", "nowhere");
  EXPECT_EQ(e.get("light"), 3.0f);
  e.set("nothing", 5);
  EXPECT_EQ(e.values.size(), 7u);
  // A freshly made effect also carries this glow colour.
  EXPECT_EQ(e.glow, (ornifex_algo::Colour{0.0f, 0.62f, 1.0f, 1.0f}));
}

TEST(Dispatcher, SolarizeAndInvertRules) {
  ornifex_algo::Image img;
  img.rect = {0, 0, 4, 1};
  img.channels = 4;
  img.data = {0.2f, 0.5f, 0.75f, 0.3f, 1.0f, -1.0f, 2.0f, 0.9f, 0, 0, 0, 0, 0, 0, 0, 0};
  const ornifex_algo::TileContext ctx{{0, 0, 4, 1}, 3, 1};
  auto s = ornifex_algo::kernel(P::Solarize{}, img, {0, 0, 2, 1}, ctx);
  ASSERT_TRUE(s.ok());
  // Solarize maps samples above 0.5 to 1 - v: 0.75 to 0.25, 1.0 to 0.0, 2.0 to -1.0, while 0.2,
  // 0.5 and -1.0 stay; the fourth sample of each pixel, alpha here, is kept.
  EXPECT_EQ(s.value(), (std::vector<float>{0.2f, 0.5f, 0.25f, 0.3f, 0.0f, -1.0f, -1.0f, 0.9f}));
  auto inv = ornifex_algo::kernel(P::Invert{}, img, {0, 0, 1, 1}, ctx);
  ASSERT_TRUE(inv.ok());
  // Invert gives 1 - v for colour: 0.2 to 0.8, 0.5 to 0.5, 0.75 to 0.25, with alpha 0.3 kept.
  EXPECT_EQ(inv.value(), (std::vector<float>{0.8f, 0.5f, 0.25f, 0.3f}));
  // Without alpha every channel is colour.
  auto all = ornifex_algo::kernel(P::Invert{}, img, {0, 0, 1, 1}, {{0, 0, 4, 1}, 3, 0});
  // With the last context field 0 the fourth sample is inverted too: 1 - 0.3 = 0.7.
  EXPECT_EQ(all.value()[3], 0.7f);
}

TEST(Dispatcher, UnbuiltFiltersSaySo) {
  ornifex_algo::Image img;
  img.rect = {0, 0, 1, 1};
  img.channels = 4;
  img.data = {0, 0, 0, 1};
  int working = 0;
  // Counts the filters whose kernel succeeds; the final check wants all 60.
  for (const FilterParams& p : all_defaults()) {
    // A 1 x 1 opaque black pixel with an empty context is enough for each filter to return a
    // result or its error.
    auto r = ornifex_algo::kernel(p, img, {0, 0, 1, 1}, {});
    if (r.ok()) {
      ++working;
      EXPECT_TRUE(ornifex_algo::unavailable_reason(p).empty());
      continue;
    }
    // A failure must carry the label and this fixed suffix, and unavailable_reason must report the
    // same text; a working filter gives an empty reason.
    EXPECT_EQ(r.error(), p.label() + ": filter not implemented yet");
    EXPECT_EQ(ornifex_algo::unavailable_reason(p), r.error());
  }
  // Gaussian Blur, Box Blur, the Stylize filters from Solarize to Mosaic,
  // Minimum, Maximum, Offset, Custom, HSB/HSL, Color to Alpha, the video
  // filters, the noise filters, six pixelate filters, the nine distort
  // filters, Diffuse, Extrude, Oil Paint, Tiles, Trace Contour, Wind, the
  // three render filters, Relight, Motion Blur, Unsharp Mask, Smart Sharpen,
  // High Pass, Smart Blur, Surface Blur, Radial Blur, Shape Blur, Lens Blur,
  // Reduce Noise, the five blur-gallery filters and the Filter Gallery.
  EXPECT_EQ(working, 60);
}
