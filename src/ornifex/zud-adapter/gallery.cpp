/*
 * Builds gallery effects from JSON options: each starts from GalleryEffect::make and takes only
 * the parameters its filter declares, and its three colours come from its own options first, then
 * from the shared options. effects_from_json walks options["effects"] in order, and effect_params
 * wraps one effect, named by id, in a one-element stack.
 */
#include "ornifex/zud-adapter/gallery.h"

#include <string>

#include "ornifex/zud-adapter/lib.h"

namespace ornifex_zud::gallery {

using nlohmann::json;
using ornifex_algo::Colour;
using ornifex_algo::GalleryParam;
using ornifex_algo::read::member;
using P = FilterParams;

GalleryEffect effect_from_json(GalleryFilter filter, const json& source, const json& shared) {
  GalleryEffect e = GalleryEffect::make(filter);
  for (const GalleryParam& p : GalleryFilter::params(filter)) {
    const json* v = member(source, p.name);
    if (!v) continue;
    // The JSON type picks the setter: strings count only for choice parameters, booleans become 1
    // or 0, numbers become floats, and anything else is skipped.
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
  for (const Slot& s : {Slot{"foreground", &GalleryEffect::foreground}, Slot{"background", &GalleryEffect::background},
                        Slot{"glowColor", &GalleryEffect::glow}}) {
    std::optional<Colour> c;
    if (const json* v = member(source, s.key)) c = ornifex_algo::read::colour(*v);
    // The shared options are consulted when the source has no such member or its value does not
    // read as a colour.
    if (!c)
      if (const json* v = member(shared, s.key)) c = ornifex_algo::read::colour(*v);
    if (c) e.*(s.field) = *c;
  }
  return e;
}

quiba::Result<std::vector<GalleryEffect>> effects_from_json(const json& options) {
  std::vector<GalleryEffect> out;
  const json* list = member(options, "effects");
  if (!list || !list->is_array()) return out;
  // The limit counts hidden entries too, and error texts use the index in the full list.
  if (list->size() > P::FilterGallery::kMaxEffects) return quiba::fail(std::string(kTooManyEffects));
  for (std::size_t i = 0; i < list->size(); ++i) {
    const json& el = (*list)[i];
    // Only an explicit false hides an effect; a non-boolean visible member is ignored.
    if (const json* vis = member(el, "visible"); vis && vis->is_boolean() && !vis->get<bool>()) continue;
    const json* name = member(el, "filter");
    if (!name || !name->is_string()) return quiba::fail(fill(kMissingFilter, {std::to_string(i)}));
    const std::string& text = name->get_ref<const std::string&>();
    const auto filter = GalleryFilter::from_key(text);
    if (!filter) return quiba::fail(fill(kUnknownGalleryFilter, {std::to_string(i), text}));
    const json* params = member(el, "params");
    // An element without a params object is read as its own parameters.
    out.push_back(effect_from_json(*filter, params && params->is_object() ? *params : el, options));
  }
  return out;
}

std::optional<FilterParams> effect_params(std::string_view id, const json& options) {
  constexpr std::string_view kPrefix = "filter.gallery.";
  if (id.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  const auto filter = GalleryFilter::from_key(id);
  if (!filter) return std::nullopt;
  // An empty shared object leaves colours without a fallback.
  return P::FilterGallery{{effect_from_json(*filter, options, json::object())}};
}

}  // namespace ornifex_zud::gallery
