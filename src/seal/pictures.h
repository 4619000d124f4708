#pragma once
// The pictures a seal carries besides the photo: the claim generator's icon
// and the photo's thumbnail, and the small photo of the probe seal.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace seal {

// The app icon: a 64 x 64 RGBA PNG, the same bytes on every call.
const std::string& app_icon_png();

// The photo fitted into 512 x 512 (upright, alpha flattened onto white) as a
// JPEG of quality 75; nothing when the thumbnail cannot be encoded, the
// decoder's reason when the photo's image data cannot be decoded.
quiba::Result<std::optional<std::string>> thumbnail_jpeg(std::string_view photo);

// A small baseline JPEG of three components for the probe seal.
const std::string& probe_jpeg();

}  // namespace seal
