#pragma once
// The catalogue adapter: the filter catalogue as JSON, the resolution of a
// filter name, the translation of an options object into FilterParams, and
// the application of a catalogue filter to an RGBA float buffer in place.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/fill.h"
#include "ornifex/algo/params.h"
#include "base/result.h"

namespace ornifex_zud {

using ornifex_algo::FilterParams;

// Texts of the adapter's refusals; {} markers are filled in order.
inline constexpr std::string_view kUnknownFilter = "unknown filter `{}` (Engine.filters() lists them)";
inline constexpr std::string_view kOptionsNotObject = "{}: options must be an object";
inline constexpr std::string_view kTooManyEffects = "too many effects in filterGallery stack (max 32)";
inline constexpr std::string_view kMissingFilter = "effect {}: missing `filter`";
inline constexpr std::string_view kUnknownGalleryFilter = "effect {}: unknown gallery filter `{}`";
inline constexpr std::string_view kGalleryNeedsEffects =
    "filterGallery needs `effects`: [{filter: \"<key>\", ...params}]";
inline constexpr std::string_view kNoParameterMapping = "filter `{}` has no parameter mapping";
inline constexpr std::string_view kInvalidOptionsJson = "{}: invalid options JSON: {}";
inline constexpr std::string_view kAuxBufferSize = "auxiliary image has an invalid buffer size";
inline constexpr std::string_view kDepthMapSize = "lensBlur depth map must match the image size ({}\u00d7{})";
inline constexpr std::string_view kNoAuxiliaryImage = "{} does not take an auxiliary image (map/depth)";
inline constexpr std::string_view kBufferSize = "buffer has {} samples, expected {}\u00d7{}\u00d74";
inline constexpr std::string_view kDisplaceNeedsMap = "displace needs a displacement map: pass `map: <ImageHandle>`";

// A gallery stack's margin is the sum of its effects' margins; 32 wide
// effects would ask every tile for a window of hundreds of megapixels. A
// stack whose margin exceeds this many pixels is refused.
inline constexpr uint32_t kMaxStackMargin = 1024;
inline constexpr std::string_view kStackMarginTooLarge =
    "filterGallery stack needs a margin of {} pixels around each tile (max 1024)";

// The refusal text for a stack margin above kMaxStackMargin, else none.
std::optional<std::string> stack_margin_error(uint64_t margin);
// The summed margin of a stack's effects (64-bit, so it cannot wrap).
uint64_t stack_margin(const std::vector<ornifex_algo::GalleryEffect>& effects);

// The catalogue, 113 entries, as compact JSON (built anew on every call).
std::string catalog_json();

// The catalogue id a name means, or none.
std::optional<std::string> resolve(std::string_view name);

// The resolved, clamped parameters of a filter, or the refusal text.
quiba::Result<FilterParams> params(std::string_view name, const nlohmann::json& options);

// An auxiliary image (displacement or depth map): a view of its samples and
// its size. The view may show the very buffer being filtered: Displace reads
// the map in place while its tiles are computed, before any result is
// written; Lens Blur takes its luma before the filter runs.
struct AuxImage {
  std::span<const float> samples;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Parses the options text, builds the parameters, attaches the auxiliary
// image and applies the filter to samples in place. None on success, else
// the error text (the samples are then unchanged).
std::optional<std::string> apply_rgba(std::vector<float>& samples, uint32_t width, uint32_t height,
                                      std::string_view name, std::string_view options, const AuxImage* aux);

// Applies parameters to an RGBA float buffer (straight alpha) in place.
std::optional<std::string> apply_params(std::vector<float>& samples, uint32_t width, uint32_t height,
                                        const FilterParams& params);

// Fills the "{}" places of a fixed text in order.
using ::quiba::fill;

}  // namespace ornifex_zud
