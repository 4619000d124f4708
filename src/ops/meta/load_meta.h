#pragma once
// What a loaded image's metadata records about its source: the product facts
// under "tavrelon" (size, origin, file size, format and MIME type, colour
// space, ICC profile, bit depth) and the EXIF field map. Pure functions; the
// loading natives apply the result to the handle's metadata with
// set_tavrelon (in the order given) and set_key("exif", ...).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ops/meta/icc.h"

namespace ops::load_meta {

struct LoadMetadata {
  // tavrelon.<name> = value writes, in order; a later write of a name
  // replaces an earlier one.
  std::vector<std::pair<std::string, nlohmann::json>> tavrelon;
  // The EXIF field map; stored only when not empty.
  nlohmann::json exif = nlohmann::json::object();
};

// A load from a file path (the key is the path as the script gave it).
LoadMetadata for_path(const std::string& key, uint32_t width, uint32_t height);

// A declared input or an artifact: sourcePath "(buffer:{name})"; with the
// file's bytes also fileSize, format and MIME type by magic bytes, colour
// readout and EXIF.
LoadMetadata for_buffer(std::string_view name, uint32_t width, uint32_t height,
                        const std::span<const uint8_t>* bytes);

// The colour facts: bitDepth, then colorSpace (the profile's description or
// "ICC") and iccProfile (base64).
void add_color(LoadMetadata& meta, const icc::ColorReadout& readout);

}  // namespace ops::load_meta
