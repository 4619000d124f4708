#pragma once
// Options of the filter gallery: a stack of effects, or one effect by its id.
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "ornifex/algo/params.h"

namespace ornifex_zud::gallery {

using ornifex_algo::FilterParams;
using ornifex_algo::GalleryEffect;
using ornifex_algo::GalleryFilter;

// The visible effects of options["effects"], in order, or the refusal text.
quiba::Result<std::vector<GalleryEffect>> effects_from_json(const nlohmann::json& options);
// One effect from its own options; colours fall back to the stack's.
GalleryEffect effect_from_json(GalleryFilter filter, const nlohmann::json& source, const nlohmann::json& shared);
// A stack of the one effect of a "filter.gallery.<key>" id; none for other ids.
std::optional<FilterParams> effect_params(std::string_view id, const nlohmann::json& options);

}  // namespace ornifex_zud::gallery
