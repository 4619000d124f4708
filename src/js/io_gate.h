#pragma once
// The access gate: the one way script-facing functions read and write files.
// A text that begins with "zudartifact://" (at least 14 bytes) is an artifact
// reference served by the artifact-server client; any other text is a local
// path, refused while the process-wide access policy is sandboxed. Plain
// functions, callable from any thread; every failure is a text.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace js::io_gate {

inline constexpr std::string_view kArtifactScheme = "zudartifact://";

// The process-wide access policy; it only ever holds its defaults under the
// runner (not sandboxed, tools allowed, no artifact server). An embedding
// that serves other users sets its own once, before any script runs.
struct IoPolicy {
  std::string server_url;
  std::string user_id;
  std::string token;
  bool sandboxed = false;
  bool tools_enabled = false;
};
IoPolicy policy();
void set_policy(IoPolicy policy);
bool sandboxed();
bool tools_allowed();

// Options of one artifact write.
struct WriteOpts {
  std::string mime;
  std::string description;
  std::string virtual_path;
  int32_t expires_hours = 0;
};

struct ArtifactRef {
  std::string id;
  std::string uri;
  std::string filename;
  std::string virtual_path;
  // {"id":..,"uri":..,"filename":..[,"virtualPath":..]}
  std::string to_json() const;
};

bool is_artifact_ref(std::string_view path);

// Empty text when a script may name `path` at all, else the refusal: a NUL
// would cut the name the system sees short of the name the script gave.
std::string check_path(std::string_view path);

// Empty text when allowed, else the refusal message.
std::string check_fs(std::string_view path);

struct BytesOutcome {
  std::vector<uint8_t> bytes;
  std::string error;
  bool ok() const { return error.empty(); }
};
// A local path is read only when it names a regular file of at most `limit`
// bytes (quiba::read_named_file): "read {path}: {reason}".
BytesOutcome read_bytes(std::string_view path, uint64_t limit = quiba::kMaxInputBytes);

struct TextOutcome {
  std::string text;
  std::string error;
  bool ok() const { return error.empty(); }
};
// read_bytes, then strict UTF-8: "{path} is not valid UTF-8: {detail}".
TextOutcome read_string(std::string_view path, uint64_t limit = quiba::kMaxInputBytes);

// The size of the regular file a local path names, when the script may read
// it; nothing for artifact references and for paths that are refused,
// missing or name anything else (reading such a path tells why).
std::optional<uint64_t> local_file_size(std::string_view path);

struct WriteOutcome {
  std::optional<ArtifactRef> artifact;  // set when stored as an artifact
  std::string error;
  bool ok() const { return error.empty(); }
};
// A local path: creates missing parent folders, then writes the file.
WriteOutcome write_bytes(std::string_view path, std::span<const uint8_t> data, std::string_view mime);

// MIME type by the text after the last "." (the whole name without a dot),
// ASCII case-insensitive; empty when unknown.
std::string mime_for(std::string_view name);

// ---- artifact-server client ----

struct ArtifactOutcome {
  ArtifactRef ref;
  std::string error;
  bool ok() const { return error.empty(); }
};
ArtifactOutcome artifact_write(std::string_view name, std::span<const uint8_t> data, const WriteOpts& options);

struct ArtifactRead {
  std::vector<uint8_t> content;
  std::string mime_type;
  std::string filename;
  std::string error;
  bool ok() const { return error.empty(); }
};
ArtifactRead artifact_read(std::string_view reference);

// Message texts.
inline constexpr const char* kNoArtifactServer =
    "no artifact server configured — zudartifact://… is not available here";
inline constexpr uint64_t kMaxArtifactBytes = uint64_t(256) << 20;

}  // namespace js::io_gate
