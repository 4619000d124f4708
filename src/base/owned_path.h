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

// For a file read from an add-on folder or the tool registry: as
// addon_skip_warning, and also when it is no regular file (links followed),
// with the reason kNotRegularFile: a pipe in its place would hold the reader
// until something writes to it, a device would never end.
std::optional<std::string> addon_file_skip_warning(const std::filesystem::path& path);

// For a program an add-on names (found beside a tool's manifest, through the
// user's tool registry or on the search path): nothing when the file and
// every folder on the way to it from the root, links followed, may be
// trusted; otherwise the warning of addon_skip_warning naming the first of
// them that may not. The program must belong to this user or root and be
// writable by nobody else. So must each folder on the way, except that one
// whose sticky bit is set (the shared temporary folder) may let others add
// entries: they can neither rename nor remove an entry that is not theirs,
// and the next step of the way is itself checked. A link on the way must
// belong to this user or root (its target is then checked in turn).
std::optional<std::string> program_skip_warning(const std::filesystem::path& program);

}  // namespace quiba
