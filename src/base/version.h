#pragma once
// The product version shown by `quiba-run --version`, `Engine.version` and the
// EXIF Software stamp.
#include <string_view>

namespace quiba {
inline constexpr std::string_view kVersion = "2.21.0";
}  // namespace quiba
