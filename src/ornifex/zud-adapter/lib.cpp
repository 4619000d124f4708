/*
 * Connects name-and-JSON callers to the filter library. apply_rgba parses the options text, params
 * resolves the name through resolve and reads the options into FilterParams, an auxiliary image is
 * attached to a Displace or LensBlur, and apply_params checks the buffer and runs apply_flat in
 * place. Refusals come back as error texts rather than throws, and catalog_json lists the
 * catalogue filters, gallery filters and the stack as JSON objects.
 */
#include "ornifex/zud-adapter/lib.h"

#include <algorithm>
#include <map>
#include <string>

#include "base/json.h"
#include "base/utf8.h"
#include "ornifex/algo/lib.h"
#include "ornifex/color/convert.h"
#include "ornifex/color/format.h"
#include "ornifex/filters/catalog.h"
#include "ornifex/zud-adapter/gallery.h"

namespace ornifex_zud {

using nlohmann::json;
using ornifex_algo::GalleryFilter;
using ornifex_algo::Image;
using ornifex_algo::Rect;
using ornifex_algo::catalog_entries;
using ornifex_algo::CatalogEntry;
using ornifex_algo::CatalogRow;
using P = FilterParams;

namespace {

bool iequal_ascii(std::string_view a, std::string_view b) {
  // Only ASCII letters are folded; every other byte must match exactly.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// One catalogue object; its members written in the byte order of their keys.
void append_entry(std::string& out, std::string_view category, std::string_view id, std::string_view kind,
                  std::string_view label, std::string_view name, std::string_view params) {
  const std::map<std::string_view, std::string_view> members{{"category", category}, {"id", id},
                                                             {"kind", kind},         {"label", label},
                                                             {"name", name},         {"params", params}};
  out += '{';
  bool first = true;
  for (const auto& [k, v] : members) {
    if (!first) out += ',';
    first = false;
    quiba::append_json_quote(out, k);
    out += ':';
    quiba::append_json_quote(out, v);
  }
  out += '}';
}

std::string number_text(uint64_t n) { return std::to_string(n); }

}  // namespace

uint64_t stack_margin(const std::vector<ornifex_algo::GalleryEffect>& effects) {
  uint64_t margin = 0;
  // Margins add up: three effects each reaching 10 pixels need a 30-pixel margin.
  for (const auto& e : effects) margin += ornifex_algo::artistic_fx::reach({e});
  return margin;
}

std::optional<std::string> stack_margin_error(uint64_t margin) {
  // A margin equal to the limit is still accepted.
  if (margin <= kMaxStackMargin) return std::nullopt;
  return fill(kStackMarginTooLarge, {number_text(margin)});
}

std::string catalog_json() {
  std::string out = "[";
  bool first = true;
  auto sep = [&] {
    if (!first) out += ',';
    first = false;
  };
  // Catalogue filters come first, then every gallery filter, then the single stack entry.
  for (const CatalogEntry& e : catalog_entries()) {
    sep();
    append_entry(out, e.row.category, e.row.id, "filter", e.row.label, ornifex_algo::key_of(e.row.id), e.params);
  }
  for (uint8_t v = 0; v < GalleryFilter::kCount; ++v) {
    const GalleryFilter g{v};
    sep();
    append_entry(out, g.category(), g.id(), "gallery", g.label(), g.key(), g.schema());
  }
  sep();
  append_entry(out, "Gallery", "filter.filterGallery", "stack", "Filter Gallery", "filterGallery", "{\"effects\":json}");
  out += ']';
  return out;
}

std::optional<std::string> resolve(std::string_view name) {
  std::string_view n = quiba::trim_white(name);
  constexpr std::string_view kEllipsis = "\u2026";
  // After trimming, any number of trailing ellipsis characters is stripped, so a name ending in
  // them matches its bare form.
  while (n.size() >= kEllipsis.size() && n.substr(n.size() - kEllipsis.size()) == kEllipsis)
    n.remove_suffix(kEllipsis.size());

  if (iequal_ascii(n, "filterGallery") || iequal_ascii(n, "Filter Gallery") || iequal_ascii(n, "filter.filterGallery"))
    return std::string("filter.filterGallery");

  // The first catalogue row whose id, key or label matches, ignoring ASCII case, wins; a bare name
  // is given the filter. prefix for the id test.
  const std::string full = n.substr(0, 7) == "filter." ? std::string(n) : "filter." + std::string(n);
  for (const CatalogEntry& e : catalog_entries()) {
    const CatalogRow& r = e.row;
    if (iequal_ascii(r.id, full) || iequal_ascii(ornifex_algo::key_of(r.id), n) || iequal_ascii(r.label, n))
      return std::string(r.id);
  }

  std::string_view rest = n;
  // A leading gallery. is dropped; an exact key is tried before the case-insensitive scan.
  if (rest.size() > 7 && rest.substr(0, 8) == "gallery.") rest.remove_prefix(8);
  if (auto g = GalleryFilter::from_key(rest)) return g->id();
  for (uint8_t v = 0; v < GalleryFilter::kCount; ++v)
    if (iequal_ascii(GalleryFilter{v}.key(), rest)) return GalleryFilter{v}.id();
  return std::nullopt;
}

quiba::Result<FilterParams> params(std::string_view name, const json& options) {
  const auto id = resolve(name);
  if (!id) return quiba::fail(fill(kUnknownFilter, {name}));
  static const json kEmpty = json::object();
  // Null options act as an empty object; the static keeps the reference valid after return.
  const json& o = options.is_null() ? kEmpty : options;
  if (!o.is_object()) return quiba::fail(fill(kOptionsNotObject, {name}));
  if (*id == "filter.filterGallery") {
    auto effects = QUIBA_TRY(gallery::effects_from_json(o));
    if (effects.empty()) return quiba::fail(std::string(kGalleryNeedsEffects));
    // Refuse stacks whose summed margin would ask every tile for a huge window.
    if (auto why = stack_margin_error(stack_margin(effects))) return quiba::fail(*why);
    return FilterParams(P::FilterGallery{std::move(effects)});
  }
  // Each catalogue entry reads its own options; the id match here is exact.
  for (const CatalogEntry& e : catalog_entries())
    if (e.row.id == *id) return e.read(o, e.row);
  if (auto p = gallery::effect_params(*id, o)) return std::move(*p);
  return quiba::fail(fill(kNoParameterMapping, {*id}));
}

std::optional<std::string> apply_rgba(std::vector<float>& samples, uint32_t width, uint32_t height,
                                      std::string_view name, std::string_view options, const AuxImage* aux) {
  json value = json::object();
  const std::string_view text = quiba::trim_white(options);
  // Empty or all-white options text means an empty object.
  if (!text.empty()) {
    try {
      value = json::parse(text);
    } catch (const json::exception& e) {
      return fill(kInvalidOptionsJson, {name, e.what()});
    }
  }
  auto built = params(name, value);
  if (!built.ok()) return built.error();
  FilterParams p = std::move(built.value());
  if (aux) {
    // The auxiliary image must be RGBA of its own stated size; the 64-bit product cannot wrap.
    const uint64_t want = uint64_t(aux->width) * aux->height * 4;
    if (aux->samples.size() != want) return std::string(kAuxBufferSize);
    if (auto* d = std::get_if<P::Displace>(&p.v)) {
      // The map is read where it is, even when it is the image being
      // filtered: a whole-source filter's tiles all read before any writes.
      static_assert(P::Displace::kInfo.margin.whole_source);
      // The map borrows aux's samples without copying, so aux must stay alive through apply_params
      // below; sizes above INT32_MAX are capped.
      d->map = {aux->samples.data(), int32_t(std::min<uint32_t>(aux->width, INT32_MAX)),
                int32_t(std::min<uint32_t>(aux->height, INT32_MAX)), 4};
    } else if (auto* l = std::get_if<P::LensBlur>(&p.v)) {
      // A depth map must match the filtered image pixel for pixel.
      if (aux->width != width || aux->height != height)
        return fill(kDepthMapSize, {number_text(width), number_text(height)});
      auto depth = std::make_shared<Image>();
      depth->rect = Rect{0, 0, int32_t(std::min<uint32_t>(width, INT32_MAX)), int32_t(std::min<uint32_t>(height, INT32_MAX))};
      depth->channels = 1;
      // Each aux pixel becomes one luma sample of the single-channel depth image.
      depth->data.resize(std::size_t(width) * height);
      for (std::size_t i = 0; i < depth->data.size(); ++i) {
        const float* px = aux->samples.data() + i * 4;
        depth->data[i] = ornifex_color::luma601(px[0], px[1], px[2]);
      }
      l->depth = std::move(depth);
      l->depthMap = 2;
    } else {
      // Any other filter refuses an auxiliary image.
      return fill(kNoAuxiliaryImage, {p.label()});
    }
  }
  return apply_params(samples, width, height, p);
}

std::optional<std::string> apply_params(std::vector<float>& samples, uint32_t width, uint32_t height,
                                        const FilterParams& params) {
  const uint64_t want = uint64_t(width) * height * 4;
  if (samples.size() != want)
    return fill(kBufferSize, {number_text(samples.size()), number_text(width), number_text(height)});
  // The size check comes first, so a zero-sized image with an empty buffer succeeds without
  // running the filter.
  if (width == 0 || height == 0) return std::nullopt;
  // Displace needs a map even when its params did not come through apply_rgba.
  if (const auto* d = params.get_if<P::Displace>(); d && d->map.empty()) return std::string(kDisplaceNeedsMap);
  // The image rect uses signed 32-bit edges, so larger sides are refused.
  if (width > uint32_t(INT32_MAX) || height > uint32_t(INT32_MAX))
    return fill(ornifex_algo::kAreaTooLarge, {number_text(width), number_text(height)});

  const Rect b{0, 0, int32_t(width), int32_t(height)};
  // The filter runs in place on samples.
  auto done = ornifex_algo::apply_flat(samples, ornifex_color::kRgbaFloatPacked, b, params);
  if (!done.ok()) return done.error();
  return std::nullopt;
}

}  // namespace ornifex_zud
