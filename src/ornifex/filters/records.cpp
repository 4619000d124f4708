// Record readers of the list options: lights, focus and blur pins, motion
// paths and shear points.
#include "ornifex/filters/decl.h"
#include "ornifex/filters/records.h"

#include <initializer_list>
#include <type_traits>
#include <utility>

namespace ornifex_algo::read {

namespace {

// Record readers: an object of optional fields or an array of the field
// values in order. A field of the wrong JSON type invalidates the record.
struct RecordReader {
  const json& v;
  std::size_t index = 0;  // array form: the next position
  bool ok = true;

  // The value of a field, or null when it is missing.
  const json* next(std::string_view name) {
    if (v.is_array()) {
      const std::size_t k = index++;
      return k < v.size() ? &v[k] : nullptr;
    }
    return member(v, name);
  }
  // Read as a number without a declared range (an angle up to whole turns).
  void num(std::string_view name, float& out, bool angle = false) {
    const json* x = next(name);
    if (!x) return;
    if (!x->is_number()) ok = false;
    else out = unclamped(x->get<double>(), angle);
  }
  // In array form, more values than fields invalidate the record.
  bool done() const { return ok && (!v.is_array() || index >= v.size()); }
};

bool valid_shape(const json& v) { return v.is_object() || v.is_array(); }

std::optional<PointF> point(const json& v) {
  if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number()) return std::nullopt;
  return PointF{unclamped(v[0].get<double>()), unclamped(v[1].get<double>())};
}

std::optional<Light> light_of(const json& v) {
  if (!valid_shape(v)) return std::nullopt;
  RecordReader r{v};
  Light l;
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
  r.num("x", l.x);
  r.num("y", l.y);
  r.num("z", l.z);
  r.num("targetX", l.targetX);
  r.num("targetY", l.targetY);
  r.num("angle", l.angle, true);
  r.num("elevation", l.elevation);
  if (const json* c = r.next("color")) {
    if (!c->is_array() || c->size() != 3 || !(*c)[0].is_number() || !(*c)[1].is_number() || !(*c)[2].is_number())
      return std::nullopt;
    for (std::size_t k = 0; k < 3; ++k) l.color[k] = unclamped((*c)[k].get<double>());
  }
  r.num("intensity", l.intensity);
  r.num("cone", l.cone);
  r.num("hotspot", l.hotspot);
  r.num("radius", l.radius);
  if (!r.done()) return std::nullopt;
  return l;
}

// A field of a record of numbers; `angle` for degrees.
template <typename Record>
struct NumberField {
  std::string_view name;
  float Record::*member;
  bool angle = false;
};

// A record of numbers only: its fields in the order the array form lists them.
template <typename Record>
std::optional<Record> numbers_of(const json& v, std::initializer_list<NumberField<Record>> fields) {
  if (!valid_shape(v)) return std::nullopt;
  RecordReader r{v};
  Record out;
  for (const NumberField<Record>& f : fields) r.num(f.name, out.*f.member, f.angle);
  if (!r.done()) return std::nullopt;
  return out;
}

std::optional<IrisPin> iris_of(const json& v) {
  using P = IrisPin;
  return numbers_of<P>(v, {{"x", &P::x}, {"y", &P::y}, {"radiusX", &P::radiusX}, {"radiusY", &P::radiusY},
                           {"angle", &P::angle, true}, {"roundness", &P::roundness}, {"feather", &P::feather},
                           {"blur", &P::blur}});
}

std::optional<FieldPin> field_of(const json& v) {
  return numbers_of<FieldPin>(v, {{"x", &FieldPin::x}, {"y", &FieldPin::y}, {"blur", &FieldPin::blur}});
}

std::optional<SpinPin> spin_of(const json& v) {
  using P = SpinPin;
  return numbers_of<P>(v, {{"x", &P::x}, {"y", &P::y}, {"radiusX", &P::radiusX}, {"radiusY", &P::radiusY},
                           {"angle", &P::angle, true}, {"blurAngle", &P::blurAngle}});
}

std::optional<BlurPath> path_of(const json& v) {
  if (!valid_shape(v)) return std::nullopt;
  RecordReader r{v};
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

template <typename Record>
std::optional<Record> record_of(const json& v) {
  if constexpr (std::is_same_v<Record, Light>) return light_of(v);
  else if constexpr (std::is_same_v<Record, IrisPin>) return iris_of(v);
  else if constexpr (std::is_same_v<Record, FieldPin>) return field_of(v);
  else if constexpr (std::is_same_v<Record, SpinPin>) return spin_of(v);
  else if constexpr (std::is_same_v<Record, BlurPath>) return path_of(v);
  else return point(v);
}

}  // namespace

template <typename Record>
std::vector<Record> list(const json& options, std::string_view key) {
  std::vector<Record> out;
  const json* v = member(options, key);
  if (!v || !v->is_array()) return out;
  for (const json& e : *v)
    if (auto r = record_of<Record>(e)) out.push_back(*r);
  return out;
}
template std::vector<Light> list<Light>(const json&, std::string_view);
template std::vector<IrisPin> list<IrisPin>(const json&, std::string_view);
template std::vector<FieldPin> list<FieldPin>(const json&, std::string_view);
template std::vector<SpinPin> list<SpinPin>(const json&, std::string_view);
template std::vector<BlurPath> list<BlurPath>(const json&, std::string_view);
template std::vector<PointF> list<PointF>(const json&, std::string_view);

}  // namespace ornifex_algo::read
