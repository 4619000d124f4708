#pragma once
// The exchange with an artifact server: one JSON POST per procedure of the
// service artifact.v1.ArtifactService, answered by one JSON object. The
// server is chosen by the embedding, not by a script, so the HTTP allow-lists
// do not apply to it.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/json_reader.h"
#include "base/result.h"

namespace quiba::net {

struct ArtifactServer {
  std::string server_url;  // never empty here
  std::string token;       // sent as a bearer token when not empty
};

// The largest answer read: the base64 size of 256 MiB plus 64 KiB of JSON.
inline constexpr size_t kMaxArtifactAnswer = size_t(268435456) / 3 * 4 + 65536;

// A string member of an answer object; empty when absent or not a string.
std::string answer_text(const json_reader::Value& answer, std::string_view name);

// Calls `procedure` ("Write" or "Read") with the compact JSON `request`. The
// result is the parsed answer of a status below 400; otherwise the error is
// one of the client's texts ("not found", "access denied", "server error
// (HTTP 500)", "artifact server not reachable", ...).
Result<json_reader::Value> artifact_call(const ArtifactServer& server, std::string_view procedure,
                                         std::string request);

}  // namespace quiba::net
