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
// JPEG of quality 75; nothing when the thumbnail cannot be encoded or the
// photo is of a kind or size the decoders do not take (intact, but beyond
// their pixel limit or a TIFF sample layout they leave out), the decoder's
// reason when the photo's image data cannot be decoded (it is damaged).
quiba::Result<std::optional<std::string>> thumbnail_jpeg(std::string_view photo);

// A small baseline JPEG of three components for the probe seal.
const std::string& probe_jpeg();

}  // namespace seal
