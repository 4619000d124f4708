#include "runner/blob.h"

namespace quiba::runner::blob {

// This build reads no payload: every executable is a plain runner.
std::optional<EmbeddedBlob> parse_blob(std::string_view) { return std::nullopt; }

std::optional<EmbeddedBlob> read_self_blob() { return std::nullopt; }

}  // namespace quiba::runner::blob
