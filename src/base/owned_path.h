#pragma once
// Whether a file or folder may hold code that runs as this user: only when it
// belongs to this user or to root and nobody else may change it. A folder in a
// shared place (a world-writable parent) can be planted by anyone.
#include <filesystem>
#include <optional>
#include <string>

namespace quiba {

// Nothing when `path` (links followed) belongs to this user or root and is
// writable neither by its group nor by others; otherwise why not: "owned by
// another user (uid {})", "writable by group or others", or the platform's
// description of why it cannot be looked at.
std::optional<std::string> untrusted_reason(const std::filesystem::path& path);

// For an add-on folder or file: nothing when it may be taken, otherwise the
// one-line warning that names it, "skipped {}: {}; add-on folders must belong
// to you or root and be writable only by their owner" (path, reason).
std::optional<std::string> addon_skip_warning(const std::filesystem::path& path);

}  // namespace quiba
