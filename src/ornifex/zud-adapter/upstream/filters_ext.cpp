/*
 * Builds FilterParams for the later catalogue filter rows, for gallery stacks and single gallery
 * effects, and for Colour to Alpha. filters_ext::params_for chooses its row by the key after the
 * last dot and hands everything else to gallery_cmds::params_for. That function returns none for
 * any id that is neither "filter.filterGallery" nor under "filter.gallery.", so unknown names end
 * there. Private readers parse colours and records (lights, pins, paths, points), given either as
 * objects or as positional arrays, and list keeps the valid ones. When such a list comes out
 * empty, several filters build one record from flat option keys instead.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/saturate.h"
#include "ornifex/zud-adapter/lib.h"
#include "ornifex/zud-adapter/upstream/filters.h"
#include "ornifex/zud-adapter/upstream/read.h"

namespace ornifex_zud::upstream {

namespace {

using read::choice;
using read::flag;
using read::member;
using read::raw;
using P = FilterParams;
using namespace ornifex_algo;

float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }
float at_least(float v, float lo) { return v < lo ? lo : v; }
// NaN passes through clampf's comparisons unchanged, so callers use this first wherever a
// non-finite value must become 0.
float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

// One hexadecimal byte as the standard unsigned reading takes it: digits in
// either case, optionally after one plus sign.
std::optional<uint8_t> hex_byte(std::string_view s) {
  // Only one plus sign is dropped, so "++f" fails. Callers pass two characters, which keeps v
  // below 256: "ff" gives 255 and "+a" gives 10.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  unsigned v = 0;
  for (char ch : s) {
    int d;
    if (ch >= '0' && ch <= '9') d = ch - '0';
    else if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
    else return std::nullopt;
    v = v * 16 + unsigned(d);
  }
  return uint8_t(v);
}

std::optional<Colour> colour_value(const json& v) {
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    // Only the seven-character "#rrggbb" form is accepted. A pair that is not hex gives 0 for that
    // channel instead of rejecting the text, so "#zz8000" gives red 0, green 128/255, blue 0,
    // alpha 1.
    if (s.size() != 7 || s[0] != '#') return std::nullopt;
    Colour c{0.0f, 0.0f, 0.0f, 1.0f};
    for (std::size_t k = 0; k < 3; ++k) {
      const auto b = hex_byte(std::string_view(s).substr(1 + 2 * k, 2));
      c[k] = b ? float(*b) / 255.0f : 0.0f;
    }
    return c;
  }
  // An array gives three channels plus an optional numeric fourth as alpha. Elements past the
  // fourth are ignored, non-numeric channels become 0, and no value is clamped to 0..1.
  if (v.is_array() && v.size() >= 3) {
    Colour c{0.0f, 0.0f, 0.0f, 1.0f};
    for (std::size_t k = 0; k < 3; ++k) c[k] = v[k].is_number() ? float(v[k].get<double>()) : 0.0f;
    if (v.size() >= 4 && v[3].is_number()) c[3] = float(v[3].get<double>());
    return c;
  }
  return std::nullopt;
}

// Record readers: an object of optional fields or an array of the field
// values in order. A field of the wrong JSON type invalidates the record.
struct RecordReader {
  // The reader holds a reference, so it must not outlive the JSON it reads.
  const json& v;
  std::size_t index = 0;  // array form: the next position
  // num clears this on a present non-numeric field. done then reports the record as invalid.
  bool ok = true;

  // The value of a field, or null when it is missing.
  const json* next(std::string_view name) {
    // In array form each call takes the next position whatever the name. The order of next and num
    // calls in a reader is therefore the positional field order, and positions past the end read
    // as missing.
    if (v.is_array()) {
      const std::size_t k = index++;
      return k < v.size() ? &v[k] : nullptr;
    }
    return member(v, name);
  }
  void num(std::string_view name, float& out) {
    const json* x = next(name);
    // A missing field keeps the record's default. A present value that is not a number, null
    // included, invalidates the record and leaves out unchanged.
    if (!x) return;
    if (!x->is_number()) ok = false;
    else out = float(x->get<double>());
  }
  // In array form, more values than fields invalidate the record.
  bool done() const { return ok && (!v.is_array() || index >= v.size()); }
};

// A value that is neither an object nor an array is rejected before any field is read.
bool valid_shape(const json& v) { return v.is_object() || v.is_array(); }

std::optional<PointF> point(const json& v) {
  // A point is strictly an array of two numbers; objects and longer arrays are not points.
  if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number()) return std::nullopt;
  return PointF{float(v[0].get<double>()), float(v[1].get<double>())};
}

std::optional<Light> light_of(const json& v) {
  if (!valid_shape(v)) return std::nullopt;
  RecordReader r{v};
  Light l;
  // kind is position 0 in array form and may be missing, which keeps Light's default. Besides a
  // plain string it accepts a one-key object with a null value, such as {"spot": null}. Any other
  // shape, or an unknown word, rejects the light.
  if (const json* k = r.next("kind")) {
    std::string word;
    if (k->is_string()) {
      word = k->get<std::string>();
    } else if (k->is_object() && k->size() == 1 && k->begin().value().is_null()) {
      word = k->begin().key();
    } else {
      return std::nullopt;
    }
    if (word == "spot") l.kind = LightKind::Spot;
    else if (word == "point") l.kind = LightKind::Point;
    else if (word == "infinite") l.kind = LightKind::Infinite;
    else return std::nullopt;
  }
  // The calls from here on fix the array layout [kind, x, y, z, targetX, targetY, angle,
  // elevation, color, intensity, cone, hotspot, radius]. Trailing positions may be left out; extra
  // positions reject the light.
  r.num("x", l.x);
  r.num("y", l.y);
  r.num("z", l.z);
  r.num("targetX", l.targetX);
  r.num("targetY", l.targetY);
  r.num("angle", l.angle);
  r.num("elevation", l.elevation);
  if (const json* c = r.next("color")) {
    // Unlike colour_value, a light colour must be exactly three numbers, with no hex text and no
    // alpha.
    if (!c->is_array() || c->size() != 3 || !(*c)[0].is_number() || !(*c)[1].is_number() || !(*c)[2].is_number())
      return std::nullopt;
    for (std::size_t k = 0; k < 3; ++k) l.color[k] = float((*c)[k].get<double>());
  }
  r.num("intensity", l.intensity);
  r.num("cone", l.cone);
  r.num("hotspot", l.hotspot);
  r.num("radius", l.radius);
  if (!r.done()) return std::nullopt;
  return l;
}

std::optional<IrisPin> iris_of(const json& v) {
  if (!valid_shape(v)) return std::nullopt;
  RecordReader r{v};
  IrisPin p;
  // Array layout is [x, y, radiusX, radiusY, angle, roundness, feather, blur]. Values are kept as
  // read; the irisBlur fallback in params_for bounds only its own radii.
  r.num("x", p.x);
  r.num("y", p.y);
  r.num("radiusX", p.radiusX);
  r.num("radiusY", p.radiusY);
  r.num("angle", p.angle);
  r.num("roundness", p.roundness);
  r.num("feather", p.feather);
  r.num("blur", p.blur);
  if (!r.done()) return std::nullopt;
  return p;
}

std::optional<FieldPin> field_of(const json& v) {
  if (!valid_shape(v)) return std::nullopt;
  RecordReader r{v};
  FieldPin p;
  // Array layout is [x, y, blur].
  r.num("x", p.x);
  r.num("y", p.y);
  r.num("blur", p.blur);
  if (!r.done()) return std::nullopt;
  return p;
}

std::optional<SpinPin> spin_of(const json& v) {
  if (!valid_shape(v)) return std::nullopt;
  RecordReader r{v};
  SpinPin p;
  // Array layout is [x, y, radiusX, radiusY, angle, blurAngle]. params_for later cleans angle and
  // blurAngle.
  r.num("x", p.x);
  r.num("y", p.y);
  r.num("radiusX", p.radiusX);
  r.num("radiusY", p.radiusY);
  r.num("angle", p.angle);
  r.num("blurAngle", p.blurAngle);
  if (!r.done()) return std::nullopt;
  return p;
}

std::optional<BlurPath> path_of(const json& v) {
  if (!valid_shape(v)) return std::nullopt;
  RecordReader r{v};
  // An absent points field keeps the default points. A present one must be an array of valid
  // points and replaces the defaults wholly; one bad point rejects the whole path, and an empty
  // array leaves the path with no points.
  BlurPath p = BlurPath::default_();
  if (const json* pts = r.next("points")) {
    if (!pts->is_array()) return std::nullopt;
    p.points.clear();
    for (const json& e : *pts) {
      auto q = point(e);
      if (!q) return std::nullopt;
      p.points.push_back(*q);
    }
  }
  r.num("speed", p.speed);
  r.num("taper", p.taper);
  if (!r.done()) return std::nullopt;
  return p;
}

// Only the record types specialised below have a definition, so list with any other type fails to
// link.
template <typename Record>
std::optional<Record> record_of(const json& v);
template <>
std::optional<Light> record_of<Light>(const json& v) { return light_of(v); }
template <>
std::optional<IrisPin> record_of<IrisPin>(const json& v) { return iris_of(v); }
template <>
std::optional<FieldPin> record_of<FieldPin>(const json& v) { return field_of(v); }
template <>
std::optional<SpinPin> record_of<SpinPin>(const json& v) { return spin_of(v); }
template <>
std::optional<BlurPath> record_of<BlurPath>(const json& v) { return path_of(v); }
template <>
std::optional<PointF> record_of<PointF>(const json& v) { return point(v); }

}  // namespace

namespace filters_ext {

float f(const json& options, std::string_view key, const FloatRange& range) {
  return filters::f(options, key, range);
}

uint32_t seed(const json& options, std::string_view key) {
  const json* v = member(options, key);
  if (!v || !v->is_number()) return 0;
  // Second seed rule: unsigned values saturate at INT64_MAX and floats round and saturate to 64
  // bits, then the low 32 bits are kept. So 2^32 + 5 gives 5, -1 gives 4294967295, and any
  // unsigned at or above 2^63 gives 4294967295.
  int64_t s;
  if (v->is_number_unsigned()) s = int64_t(std::min<uint64_t>(v->get<uint64_t>(), uint64_t(INT64_MAX)));
  else if (v->is_number_integer()) s = v->get<int64_t>();
  else s = quiba::sat_round<int64_t>(v->get<double>());
  return uint32_t(uint64_t(s) & 0xffffffffu);
}

Colour colour(const json& options, std::string_view key, const Colour& def) {
  const json* v = member(options, key);
  // An absent key and a value that colour_value refuses both give def.
  if (!v) return def;
  return colour_value(*v).value_or(def);
}

template <typename Record>
std::vector<Record> list(const json& options, std::string_view key) {
  std::vector<Record> out;
  const json* v = member(options, key);
  // A missing or non-array option gives an empty list, and invalid elements are dropped without
  // notice. Callers treat an empty result as the cue for their flat-key fallback.
  if (!v || !v->is_array()) return out;
  for (const json& e : *v)
    if (auto r = record_of<Record>(e)) out.push_back(*r);
  return out;
}
// list is defined in this file, so other files can use it only with these instantiated record
// types.
template std::vector<Light> list<Light>(const json&, std::string_view);
template std::vector<IrisPin> list<IrisPin>(const json&, std::string_view);
template std::vector<FieldPin> list<FieldPin>(const json&, std::string_view);
template std::vector<SpinPin> list<SpinPin>(const json&, std::string_view);
template std::vector<BlurPath> list<BlurPath>(const json&, std::string_view);
template std::vector<PointF> list<PointF>(const json&, std::string_view);

std::optional<FilterParams> params_for(std::string_view id, const json& o) {
  const std::string_view key = id.substr(id.rfind('.') + 1);
  // filterGallery is excluded as well, so it goes straight to gallery_cmds.
  const bool filter_row = id.substr(0, 7) == "filter." && id.substr(0, 15) != "filter.gallery." &&
                          id != "filter.filterGallery";
  if (!filter_row) return gallery_cmds::params_for(id, o);

  if (key == "colorHalftone") {
    using T = P::ColorHalftone;
    // The four channel values are read raw, with no range.
    return T{f(o, "maxRadius", T::kMaxRadius), raw(o, "channel1", 108.0f), raw(o, "channel2", 162.0f),
             raw(o, "channel3", 90.0f), raw(o, "channel4", 45.0f)};
  }
  if (key == "crystallize") return P::Crystallize{f(o, "cellSize", P::Crystallize::kCellSize), seed(o, "seed")};
  if (key == "facet") return P::Facet{};
  if (key == "fragment") return P::Fragment{};
  if (key == "mezzotint") return P::Mezzotint{choice(o, "type", P::Mezzotint::kType), seed(o, "seed")};
  if (key == "pointillize") {
    using T = P::Pointillize;
    return T{f(o, "cellSize", T::kCellSize), seed(o, "seed"), colour(o, "background", kOpaqueWhite)};
  }
  if (key == "diffuse") return P::Diffuse{choice(o, "mode", P::Diffuse::kMode), seed(o, "seed")};
  if (key == "extrude") {
    using T = P::Extrude;
    return T{choice(o, "type", T::kType),       f(o, "size", T::kSize),
             f(o, "depth", T::kDepth),          choice(o, "depthMode", T::kDepthMode),
             flag(o, "solidFrontFaces", false), flag(o, "maskIncompleteBlocks", false),
             seed(o, "seed")};
  }
  if (key == "oilPaint") {
    using T = P::OilPaint;
    return T{f(o, "stylization", T::kStylization), f(o, "cleanliness", T::kCleanliness), f(o, "scale", T::kScale),
             f(o, "bristleDetail", T::kBristleDetail), flag(o, "lighting", true), raw(o, "angle", -60.0f),
             f(o, "shine", T::kShine)};
  }
  if (key == "tiles") {
    using T = P::Tiles;
    T t;
    // count is read with the 64-bit rule and then clamped to kCount, so 1e12 lands on kCount.hi. A
    // missing or non-numeric count keeps the default that Tiles itself sets.
    if (const json* c = member(o, "count"); c && c->is_number()) {
      int64_t n;
      if (c->is_number_unsigned()) n = int64_t(std::min<uint64_t>(c->get<uint64_t>(), uint64_t(INT64_MAX)));
      else if (c->is_number_integer()) n = c->get<int64_t>();
      else n = quiba::sat_round<int64_t>(c->get<double>());
      t.count = int32_t(std::clamp<int64_t>(n, T::kCount.lo, T::kCount.hi));
    }
    t.maxOffset = f(o, "maxOffset", T::kMaxOffset);
    t.fill = choice(o, "fill", T::kFill);
    t.seed = seed(o, "seed");
    t.foreground = colour(o, "foreground", kOpaqueBlack);
    t.background = colour(o, "background", kOpaqueWhite);
    return t;
  }
  if (key == "traceContour")
    return P::TraceContour{f(o, "level", P::TraceContour::kLevel), choice(o, "edge", P::TraceContour::kEdge)};
  if (key == "wind")
    return P::Wind{choice(o, "method", P::Wind::kMethod), choice(o, "direction", P::Wind::kDirection), seed(o, "seed")};
  if (key == "displace") {
    using T = P::Displace;
    // The map pointer stays null because the options carry no image. apply_rgba is where the
    // auxiliary image is attached.
    return T{f(o, "horizontal", T::kHorizontal), f(o, "vertical", T::kVertical), choice(o, "fit", T::kFit),
             choice(o, "undefinedAreas", T::kUndefinedAreas), nullptr};
  }
  if (key == "shear") {
    P::Shear s;
    s.points = list<PointF>(o, "points");
    // An empty list falls back to a three-point curve built from amount; the list is empty when
    // points is missing, not an array, or every point is invalid. Amount 50 gives (0,0),
    // (0.5,0.5), (1,0). Listed points are used unclamped.
    if (s.points.empty()) {
      const float a = f(o, "amount", FloatRange{-100.0f, 100.0f, 0.0f});
      s.points = {{0.0f, 0.0f}, {0.5f, a / 100.0f}, {1.0f, 0.0f}};
    }
    s.undefinedAreas = choice(o, "undefinedAreas", P::Shear::kUndefinedAreas);
    return s;
  }
  if (key == "zigZag") {
    using T = P::ZigZag;
    return T{f(o, "amount", T::kAmount), f(o, "ridges", T::kRidges), choice(o, "style", T::kStyle)};
  }
  if (key == "fibers") {
    using T = P::Fibers;
    return T{f(o, "variance", T::kVariance), f(o, "strength", T::kStrength), seed(o, "seed"),
             colour(o, "foreground", kOpaqueBlack), colour(o, "background", kOpaqueWhite)};
  }
  if (key == "lensFlare") {
    using T = P::LensFlare;
    return T{f(o, "brightness", T::kBrightness), f(o, "centerX", T::kCenter), f(o, "centerY", T::kCenter),
             choice(o, "lens", T::kLens)};
  }
  if (key == "lightingEffects") {
    using T = P::LightingEffects;
    T l;
    l.lights = list<Light>(o, "lights");
    // With no valid lights, one light is built from flat keys. lightType "point" or "infinite"
    // selects that kind, and anything else, a missing key included, gives Spot.
    if (l.lights.empty()) {
      Light d;
      const json* kind = member(o, "lightType");
      const std::string word = kind && kind->is_string() ? kind->get<std::string>() : std::string();
      d.kind = word == "point" ? LightKind::Point : word == "infinite" ? LightKind::Infinite : LightKind::Spot;
      d.x = raw(o, "lightX", 0.25f);
      d.y = raw(o, "lightY", 0.2f);
      d.z = f(o, "lightZ", FloatRange{0.0f, 10.0f, 0.6f});
      d.targetX = raw(o, "targetX", 0.5f);
      d.targetY = raw(o, "targetY", 0.55f);
      d.angle = raw(o, "angle", 135.0f);
      d.elevation = f(o, "elevation", FloatRange{0.0f, 90.0f, 45.0f});
      const Colour c = colour(o, "color", kOpaqueWhite);
      // A light colour has three channels, so the parsed alpha is dropped.
      d.color = {c[0], c[1], c[2]};
      d.intensity = f(o, "intensity", FloatRange{-100.0f, 100.0f, 75.0f});
      d.cone = f(o, "cone", FloatRange{1.0f, 89.0f, 45.0f});
      d.hotspot = f(o, "hotspot", FloatRange{0.0f, 100.0f, 50.0f});
      d.radius = f(o, "radius", FloatRange{0.01f, 10.0f, 0.8f});
      l.lights.push_back(d);
    }
    // The material settings apply whether the lights came from the list or from the fallback.
    l.gloss = f(o, "gloss", T::kGloss);
    l.metallic = f(o, "metallic", T::kMetallic);
    l.exposure = f(o, "exposure", T::kExposure);
    l.ambience = f(o, "ambience", T::kAmbience);
    l.height = f(o, "height", T::kHeight);
    l.texture = choice(o, "texture", T::kTexture);
    l.whiteIsHigh = flag(o, "whiteIsHigh", true);
    return l;
  }
  if (key == "reduceNoise") {
    using T = P::ReduceNoise;
    return T{f(o, "strength", T::kStrength), f(o, "preserveDetails", T::kPreserveDetails),
             f(o, "reduceColorNoise", T::kReduceColorNoise), f(o, "sharpenDetails", T::kSharpenDetails),
             flag(o, "removeJpegArtifact", false)};
  }
  if (key == "smartBlur") {
    using T = P::SmartBlur;
    return T{f(o, "radius", T::kRadius), f(o, "threshold", T::kThreshold), choice(o, "quality", T::kQuality),
             choice(o, "mode", T::kMode)};
  }
  if (key == "lensBlur") {
    using T = P::LensBlur;
    T l;
    l.radius = f(o, "radius", T::kRadius);
    l.shape = choice(o, "shape", T::kShape);
    l.bladeCurvature = f(o, "bladeCurvature", T::kBladeCurvature);
    l.rotation = raw(o, "rotation", 0.0f);
    l.depthMap = choice(o, "depthMap", T::kDepthMap);
    l.focalDistance = f(o, "focalDistance", T::kFocalDistance);
    l.invert = flag(o, "invert", false);
    l.brightness = f(o, "brightness", T::kBrightness);
    l.threshold = f(o, "threshold", T::kThreshold);
    l.noise = f(o, "noise", T::kNoise);
    l.distribution = choice(o, "distribution", T::kDistribution);
    l.monochromatic = flag(o, "monochromatic", false);
    l.seed = seed(o, "seed");
    return l;
  }
  if (key == "shapeBlur") return P::ShapeBlur{f(o, "radius", P::ShapeBlur::kRadius), choice(o, "shape", P::ShapeBlur::kShape)};
  if (key == "tiltShift") {
    using T = P::TiltShift;
    return T{f(o, "blur", T::kBlur), raw(o, "centerX", 0.5f), raw(o, "centerY", 0.5f), raw(o, "angle", 0.0f),
             f(o, "focus", T::kFocus), f(o, "transition", T::kTransition)};
  }
  if (key == "irisBlur") {
    // Listed pins are kept as read. The fallback pin's radii are held at 0.001 or more, so radiusX
    // -1 gives 0.001.
    P::IrisBlur b{list<IrisPin>(o, "pins")};
    if (b.pins.empty()) {
      IrisPin p;
      p.x = raw(o, "centerX", 0.5f);
      p.y = raw(o, "centerY", 0.5f);
      p.radiusX = at_least(raw(o, "radiusX", 0.35f), 0.001f);
      p.radiusY = at_least(raw(o, "radiusY", 0.25f), 0.001f);
      p.angle = raw(o, "angle", 0.0f);
      p.roundness = f(o, "roundness", FloatRange{0.0f, 100.0f, 0.0f});
      p.feather = f(o, "feather", FloatRange{0.0f, 0.99f, 0.5f});
      p.blur = f(o, "blur", FloatRange{0.0f, 500.0f, 15.0f});
      b.pins.push_back(p);
    }
    return b;
  }
  if (key == "fieldBlur") {
    P::FieldBlur b{list<FieldPin>(o, "pins")};
    // The fallback field pin is centred on centerX/centerY, with blur clamped to 0..500.
    if (b.pins.empty())
      b.pins.push_back(FieldPin{raw(o, "centerX", 0.5f), raw(o, "centerY", 0.5f),
                                f(o, "blur", FloatRange{0.0f, 500.0f, 15.0f})});
    return b;
  }
  if (key == "spinBlur") {
    P::SpinBlur b{list<SpinPin>(o, "pins")};
    if (b.pins.empty()) {
      SpinPin p;
      p.x = raw(o, "centerX", 0.5f);
      p.y = raw(o, "centerY", 0.5f);
      p.radiusX = at_least(raw(o, "radiusX", 0.3f), 0.001f);
      p.radiusY = at_least(raw(o, "radiusY", 0.3f), 0.001f);
      // A non-finite angle becomes 0, and the angle is then clamped to ±360, so 720 gives 360.
      p.angle = clampf(finite_or_zero(raw(o, "angle", 0.0f)), -360.0f, 360.0f);
      p.blurAngle = f(o, "blurAngle", FloatRange{0.0f, 360.0f, 15.0f});
      b.pins.push_back(p);
    } else {
      // Listed pins get the same cleaning of angle and blurAngle as the fallback pin; their
      // position and radii are left as read.
      for (SpinPin& p : b.pins) {
        p.angle = clampf(finite_or_zero(p.angle), -360.0f, 360.0f);
        p.blurAngle = clampf(finite_or_zero(p.blurAngle), 0.0f, 360.0f);
      }
    }
    return b;
  }
  if (key == "pathBlur") {
    P::PathBlur b{list<BlurPath>(o, "paths")};
    if (b.paths.empty()) {
      BlurPath p;
      // The fallback is a straight path from start to end, by default from (0.2, 0.5) to (0.8,
      // 0.5).
      p.points = {{raw(o, "startX", 0.2f), raw(o, "startY", 0.5f)}, {raw(o, "endX", 0.8f), raw(o, "endY", 0.5f)}};
      p.speed = f(o, "speed", FloatRange{0.0f, 500.0f, 50.0f});
      p.taper = f(o, "taper", FloatRange{0.0f, 100.0f, 0.0f});
      b.paths.push_back(p);
    } else {
      // For listed paths only speed is clamped; taper and points are used as read.
      for (BlurPath& p : b.paths) p.speed = clampf(p.speed, 0.0f, 500.0f);
    }
    return b;
  }
  if (key == "custom") {
    using T = P::Custom;
    T c;
    const json* k = member(o, "kernel");
    if (k && k->is_array()) {
      // A given kernel keeps its own length, up to kMaxKernel entries, so a short array gives a
      // short kernel. Non-numeric entries become 0 and numbers are clamped to ±999.
      for (std::size_t n = 0; n < k->size() && n < T::kMaxKernel; ++n) {
        const json& e = (*k)[n];
        c.kernel.push_back(e.is_number() ? float(std::clamp(e.get<double>(), -999.0, 999.0)) : 0.0f);
      }
    } else {
      // Without a kernel array the kernel is kMaxKernel zeros with a single 1 at index 12.
      c.kernel.assign(T::kMaxKernel, 0.0f);
      c.kernel[12] = 1.0f;
    }
    c.scale = f(o, "scale", T::kScale);
    c.offset = f(o, "offset", T::kOffset);
    return c;
  }
  if (key == "hsbHsl")
    return P::HsbHsl{choice(o, "inputMode", P::HsbHsl::kInputMode), choice(o, "rowOrder", P::HsbHsl::kRowOrder)};
  if (key == "deInterlace")
    return P::DeInterlace{choice(o, "eliminate", P::DeInterlace::kEliminate),
                          choice(o, "createBy", P::DeInterlace::kCreateBy)};
  if (key == "ntscColors") return P::NtscColors{};
  if (key == "relight") {
    using T = P::Relight;
    return T{f(o, "angle", T::kAngle),         f(o, "elevation", T::kElevation), f(o, "intensity", T::kIntensity),
             f(o, "ambient", T::kAmbient),     f(o, "warmth", T::kWarmth),       f(o, "softness", T::kSoftness)};
  }
  if (key == "colorToAlpha") return color_to_alpha_cmds::params(o);
  // Keys not handled above end here. gallery_cmds returns none for them because the id has no
  // gallery prefix, so unknown filters yield none.
  return gallery_cmds::params_for(id, o);
}

}  // namespace filters_ext

namespace gallery_cmds {

// Same strict rule as filters_ext::colour, but a refusal comes back as none so that callers can
// fall back.
std::optional<Colour> colour(const json& value) { return colour_value(value); }

GalleryEffect effect_from_json(GalleryFilter filter, const json& source, const json& shared) {
  GalleryEffect e = GalleryEffect::make(filter);
  // Only the parameters declared for this gallery filter are read; other keys in source are
  // ignored.
  for (const GalleryParam& p : GalleryFilter::params(filter)) {
    const json* v = member(source, p.name);
    if (!v) continue;
    // Strings reach only Choice parameters; booleans become 1 or 0 and numbers are narrowed to
    // float. null, arrays, objects and strings for non-choice parameters leave the make() default.
    if (v->is_string()) {
      if (p.kind == GalleryParam::Kind::Choice) e.set_choice(p.name, v->get_ref<const std::string&>());
    } else if (v->is_boolean()) {
      e.set(p.name, v->get<bool>() ? 1.0f : 0.0f);
    } else if (v->is_number()) {
      e.set(p.name, float(v->get<double>()));
    }
  }
  struct Slot {
    std::string_view key;
    Colour GalleryEffect::*field;
  };
  // Each colour slot is looked up in the effect first and then in the shared options. An effect
  // colour that is missing or unparsable falls back to the shared one, and if neither parses the
  // field keeps its default. glowColor is written to the glow field.
  for (const Slot& s : {Slot{"foreground", &GalleryEffect::foreground}, Slot{"background", &GalleryEffect::background},
                        Slot{"glowColor", &GalleryEffect::glow}}) {
    std::optional<Colour> c;
    if (const json* v = member(source, s.key)) c = colour(*v);
    if (!c)
      if (const json* v = member(shared, s.key)) c = colour(*v);
    if (c) e.*(s.field) = *c;
  }
  return e;
}

ornifex::Result<std::vector<GalleryEffect>> effects_from_json(const json& options) {
  std::vector<GalleryEffect> out;
  const json* list = member(options, "effects");
  if (!list || !list->is_array()) return out;
  // The cap counts every element, hidden ones included, before any element is read.
  if (list->size() > P::FilterGallery::kMaxEffects)
    return ornifex::Error{std::string(kTooManyEffects)};
  for (std::size_t i = 0; i < list->size(); ++i) {
    const json& el = (*list)[i];
    // Only an explicit boolean false hides an effect, and hidden effects skip the filter check. i
    // still counts them, so error indices are positions in the original array.
    if (const json* vis = member(el, "visible"); vis && vis->is_boolean() && !vis->get<bool>()) continue;
    const json* name = member(el, "filter");
    if (!name || !name->is_string())
      return ornifex::Error{fill(kMissingFilter, {std::to_string(i)})};
    const std::string& text = name->get_ref<const std::string&>();
    const auto filter = GalleryFilter::from_key(text);
    if (!filter) return ornifex::Error{fill(kUnknownGalleryFilter, {std::to_string(i), text})};
    const json* params = member(el, "params");
    // Parameters come from a params object when there is one, otherwise from the element itself.
    // The whole options object is the shared source for colours.
    out.push_back(effect_from_json(*filter, params && params->is_object() ? *params : el, options));
  }
  return out;
}

std::optional<FilterParams> params_for(std::string_view id, const json& options) {
  if (id == "filter.filterGallery") {
    auto effects = effects_from_json(options);
    // A malformed stack gives an empty FilterGallery on this path, and its refusal text is
    // dropped.
    return P::FilterGallery{effects.ok() ? std::move(effects.value()) : std::vector<GalleryEffect>{}};
  }
  constexpr std::string_view kPrefix = "filter.gallery.";
  if (id.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  // from_key receives the whole id here, while effects_from_json passes an effect's filter text.
  const auto filter = GalleryFilter::from_key(id);
  if (!filter) return std::nullopt;
  // This is one effect read straight from the options. The empty shared object means colours come
  // from the options alone.
  return P::FilterGallery{{effect_from_json(*filter, options, json::object())}};
}

}  // namespace gallery_cmds

namespace color_to_alpha_cmds {

FilterParams params(const json& o) {
  P::ColorToAlpha c;
  Colour rgb = kOpaqueWhite;
  // An array colour takes its first three elements, with non-numbers as 0. A string may carry any
  // number of leading '#' followed by 6 or 8 hex digits; any other length keeps white.
  if (const json* v = member(o, "color")) {
    if (v->is_array() && v->size() >= 3) {
      for (std::size_t k = 0; k < 3; ++k) rgb[k] = (*v)[k].is_number() ? float((*v)[k].get<double>()) : 0.0f;
    } else if (v->is_string()) {
      std::string_view s = v->get_ref<const std::string&>();
      while (!s.empty() && s[0] == '#') s.remove_prefix(1);
      if (s.size() == 6 || s.size() == 8) {
        Colour got{0.0f, 0.0f, 0.0f, 1.0f};
        bool ok = true;
        // With 8 digits the fourth pair must still be valid hex but is discarded. Any bad pair
        // leaves the colour white, so "##ff0000" gives red while "#ff00zz" stays white.
        for (std::size_t k = 0; k < s.size() / 2 && ok; ++k) {
          const auto b = hex_byte(s.substr(2 * k, 2));
          if (!b) ok = false;
          else if (k < 3) got[k] = float(*b) / 255.0f;
        }
        if (ok) rgb = got;
      }
    }
  }
  // Non-finite channels become 1 and the rest are clamped to 0..1; alpha is set to 1 whatever was
  // given.
  for (std::size_t k = 0; k < 3; ++k) c.color[k] = std::isfinite(rgb[k]) ? clampf(rgb[k], 0.0f, 1.0f) : 1.0f;
  c.color[3] = 1.0f;
  const float t = raw(o, "transparencyThreshold", 0.0f);
  // The thresholds are clamped to 0..1, and non-finite values take the defaults 0 and 1.
  c.transparencyThreshold = std::isfinite(t) ? clampf(t, 0.0f, 1.0f) : 0.0f;
  const float q = raw(o, "opacityThreshold", 1.0f);
  c.opacityThreshold = std::isfinite(q) ? clampf(q, 0.0f, 1.0f) : 1.0f;
  return c;
}

}  // namespace color_to_alpha_cmds

}  // namespace ornifex_zud::upstream
