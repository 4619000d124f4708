#pragma once
// Option readers of the catalogue filters: each turns a JSON options object
// into the FilterParams of one catalogue id. Nothing here fails: missing or
// mistyped options take their defaults, numbers are clamped to their ranges.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ornifex/algo/params.h"
#include "ornifex/result.h"

namespace ornifex_zud::upstream {

using nlohmann::json;
using ornifex_algo::Colour;
using ornifex_algo::FilterParams;
using ornifex_algo::FloatRange;
using ornifex_algo::GalleryEffect;
using ornifex_algo::GalleryFilter;

namespace filters {
// Catalogue positions 1..30; other ids go on to filters_ext.
std::optional<FilterParams> params_for(std::string_view id, const json& options);
// A number (64-bit, then 32-bit float) clamped to the range, else the default.
float f(const json& options, std::string_view key, const FloatRange& range);
// A number rounded half away from zero and saturated to 32 bits, else def.
int32_t i(const json& options, std::string_view key, int32_t def);
// Seed, first rule: a plain whole number below 2^32 as it is; any other
// number rounded, saturated to signed 32 bits, as its bit pattern; else 0.
uint32_t seed(const json& options, std::string_view key);
// 1 for exactly "roundness", else 0.
uint8_t preserve(const json& options, std::string_view key);
// 1 for "repeat", 2 for "transparent", else 0.
uint8_t undefined(const json& options, std::string_view key);
}  // namespace filters

namespace filters_ext {
// Catalogue positions 31..63; other ids go on to gallery_cmds.
std::optional<FilterParams> params_for(std::string_view id, const json& options);
float f(const json& options, std::string_view key, const FloatRange& range);
// Seed, second rule: a number rounded, saturated to signed 64 bits, its low
// 32 bits; else 0.
uint32_t seed(const json& options, std::string_view key);
// "#rrggbb" or an array [r, g, b(, a)], else def.
Colour colour(const json& options, std::string_view key, const Colour& def);
// The valid records of a list option (elements that are not valid records
// are skipped); empty when the key is missing or not an array.
template <typename Record>
std::vector<Record> list(const json& options, std::string_view key);
}  // namespace filters_ext

namespace gallery_cmds {
// A FilterGallery for "filter.filterGallery" (empty when the stack is
// malformed) or for "filter.gallery.<key>"; none for other ids.
std::optional<FilterParams> params_for(std::string_view id, const json& options);
// The visible effects of options["effects"], in order, or the refusal text.
ornifex::Result<std::vector<GalleryEffect>> effects_from_json(const json& options);
GalleryEffect effect_from_json(GalleryFilter filter, const json& source, const json& shared);
// "#rrggbb" or an array [r, g, b(, a)]; none for anything else.
std::optional<Colour> colour(const json& value);
}  // namespace gallery_cmds

namespace color_to_alpha_cmds {
FilterParams params(const json& options);
}  // namespace color_to_alpha_cmds

}  // namespace ornifex_zud::upstream
