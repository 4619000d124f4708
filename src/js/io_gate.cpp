/*
 * Routes every script file access through one process-wide policy. Artifact references go to the
 * artifact server as JSON requests, while local paths pass a NUL check and then a sandbox check
 * before touching the filesystem. The policy sits in a mutex-guarded cell that each accessor
 * locks, so set_policy may run from any thread. read_string hands artifact and sandboxed paths to
 * read_bytes, write_bytes hands artifact references to artifact_write, and both artifact functions
 * send through call, which fails when no server is set.
 */
#include "js/io_gate.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "base/base64.h"
#include "base/debug_quote.h"
#include "base/file_io.h"
#include "base/file_write.h"
#include "base/json.h"
#include "base/json_reader.h"
#include "base/utf8.h"
#include "net/artifact_client.h"

namespace js::io_gate {
namespace {

struct PolicyCell {
  std::mutex mu;
  IoPolicy policy;
};

PolicyCell& cell() {
  static PolicyCell* c = new PolicyCell();  // lives as long as the process
  return *c;
}

// The sandbox refusal shared by check_fs, read_bytes and write_bytes, with the path quoted by
// debug_quote.
std::string refusal(std::string_view path) {
  return "file access is disabled on this server: " + quiba::debug_quote(path) +
         " is neither a declared input/output nor an artifact (zudartifact://<id>)";
}

// One exchange with the artifact server of the policy; with no server
// configured, which is how the runner leaves it, nothing is sent.
quiba::Result<quiba::json_reader::Value> call(const IoPolicy& p, std::string_view procedure, std::string request) {
  // An empty server URL fails with kNoArtifactServer before any network call; artifact_write and
  // artifact_read put "artifact <name>: " in front of it.
  if (p.server_url.empty()) return quiba::fail(std::string(kNoArtifactServer));
  return quiba::net::artifact_call({p.server_url, p.token}, procedure, std::move(request));
}

// Appends `,"key":"value"` (the comma unless first) to a request object
// whose keys are written in ascending order.
void add_member(std::string& out, std::string_view key, std::string_view value) {
  // A size above 1 means a member already follows the opening brace: on "{" nothing is added,
  // after {"content":"…" a comma is, so callers must start the text with "{".
  out += out.size() > 1 ? "," : "";
  quiba::append_json_quote(out, key);
  out += ':';
  quiba::append_json_quote(out, value);
}

}  // namespace

IoPolicy policy() {
  PolicyCell& c = cell();
  std::lock_guard lock(c.mu);
  // Returns a copy, so a later set_policy never changes a policy a caller already holds, such as
  // the one an artifact request is built from.
  return c.policy;
}

void set_policy(IoPolicy p) {
  PolicyCell& c = cell();
  std::lock_guard lock(c.mu);
  c.policy = std::move(p);
}

bool sandboxed() {
  PolicyCell& c = cell();
  std::lock_guard lock(c.mu);
  return c.policy.sandboxed;
}

bool tools_allowed() {
  PolicyCell& c = cell();
  std::lock_guard lock(c.mu);
  // True whenever not sandboxed; inside a sandbox only when tools_enabled is set, so the default
  // policy allows tools.
  return !c.policy.sandboxed || c.policy.tools_enabled;
}

std::string ArtifactRef::to_json() const {
  std::string out = "{\"id\":" + quiba::json_quote(id) + ",\"uri\":" + quiba::json_quote(uri) +
                    ",\"filename\":" + quiba::json_quote(filename);
  if (!virtual_path.empty()) out += ",\"virtualPath\":" + quiba::json_quote(virtual_path);
  out += "}";
  return out;
}

bool is_artifact_ref(std::string_view path) {
  return path.size() >= kArtifactScheme.size() && path.substr(0, kArtifactScheme.size()) == kArtifactScheme;
}

std::string check_path(std::string_view path) {
  if (path.find('\0') == std::string_view::npos) return {};
  return "path " + quiba::debug_quote(path) + " contains a NUL character";
}

std::string check_fs(std::string_view path) {
  // The NUL check runs first, so that message wins even in a sandbox; artifact references are not
  // exempted here, which is why local_file_size tests is_artifact_ref before calling this.
  if (std::string e = check_path(path); !e.empty()) return e;
  if (sandboxed()) return refusal(path);
  return {};
}

BytesOutcome read_bytes(std::string_view path, uint64_t limit) {
  BytesOutcome out;
  if (out.error = check_path(path); !out.error.empty()) return out;
  if (is_artifact_ref(path)) {
    ArtifactRead r = artifact_read(path);
    // The limit is applied only after the whole artifact has been fetched; artifact_read itself
    // refuses anything above kMaxArtifactBytes.
    if (!r.ok()) out.error = std::move(r.error);
    else if (r.content.size() > limit)
      out.error = "artifact " + std::string(path) + ": larger than the input limit of " + std::to_string(limit) + " bytes";
    else out.bytes = std::move(r.content);
    return out;
  }
  if (sandboxed()) {
    out.error = refusal(path);
    return out;
  }
  // Only a regular file, at most the input limit: a script naming a device
  // or a pipe gets a refusal, not a read without end.
  const std::string p(path);
  if (quiba::Status r = quiba::read_named_file(p, out.bytes, quiba::FileKinds::RegularOnly, limit); !r.ok())
    out.error = "read " + p + ": " + r.error();
  return out;
}

TextOutcome read_string(std::string_view path, uint64_t limit) {
  TextOutcome out;
  if (out.error = check_path(path); !out.error.empty()) return out;
  // Both kinds go through read_bytes, which serves an artifact and returns the refusal for a
  // sandboxed local path, so the messages match read_bytes exactly.
  if (is_artifact_ref(path) || sandboxed()) {
    BytesOutcome b = read_bytes(path, limit);
    if (!b.ok()) {
      out.error = std::move(b.error);
      return out;
    }
    out.text.assign(b.bytes.begin(), b.bytes.end());
  } else {
    // Read as text directly: no second copy of a large file.
    const std::string p(path);
    auto r = quiba::read_named_file(p, quiba::FileKinds::RegularOnly, limit);
    if (!r.ok()) {
      out.error = "read " + p + ": " + r.error();
      return out;
    }
    out.text = std::move(r).value();
  }
  // Both routes end here; on failure the text is cleared so a caller never gets part of an invalid
  // file.
  if (auto e = quiba::check_utf8(out.text); !e.ok()) {
    out.text.clear();
    out.error = std::string(path) + " is not valid UTF-8: " + e.error();
  }
  return out;
}

std::optional<uint64_t> local_file_size(std::string_view path) {
  if (is_artifact_ref(path) || !check_fs(path).empty()) return std::nullopt;
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file reports that file's size;
  // directories, devices and pipes give nothing.
  if (::stat(std::string(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return uint64_t(st.st_size);
}

WriteOutcome write_bytes(std::string_view path, std::span<const uint8_t> data, std::string_view mime) {
  WriteOutcome out;
  if (out.error = check_path(path); !out.error.empty()) return out;
  if (is_artifact_ref(path)) {
    std::string_view body = path.substr(kArtifactScheme.size());
    WriteOpts opts;
    opts.mime = std::string(mime);
    std::string_view name = body;
    if (!body.empty() && body.front() == '/') {
      name = body.substr(body.rfind('/') + 1);
      opts.virtual_path = std::string(body);
    }
    ArtifactOutcome a = artifact_write(name, data, opts);
    if (!a.ok()) out.error = std::move(a.error);
    else out.artifact = std::move(a.ref);
    return out;
  }
  // Artifact writes have already returned, so only local paths are refused while sandboxed.
  if (sandboxed()) {
    out.error = refusal(path);
    return out;
  }
  const std::string p(path);
  // Missing parent folders are created first; a bare name such as "out.png" has an empty parent
  // and skips this.
  const std::filesystem::path parent = std::filesystem::path(p).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) {
      out.error = "cannot create dir " + parent.string() + ": " + ec.message();
      return out;
    }
  }
  if (quiba::Status w = quiba::write_file(p, data); !w.ok()) out.error = "cannot write " + p + ": " + w.error();
  return out;
}

std::string mime_for(std::string_view name) {
  const size_t dot = name.rfind('.');
  // Without a dot the whole name is the extension: "Chart.PNG" and "png" both give image/png,
  // while "a.tar.gz" looks up "gz" and gives an empty text.
  std::string ext(dot == std::string_view::npos ? name : name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "avif") return "image/avif";
  if (ext == "tif" || ext == "tiff") return "image/tiff";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "csv") return "text/csv";
  if (ext == "txt") return "text/plain";
  if (ext == "json") return "application/json";
  return {};
}

ArtifactOutcome artifact_write(std::string_view name, std::span<const uint8_t> data, const WriteOpts& options) {
  ArtifactOutcome out;
  if (name.empty()) {
    out.error = "artifact needs a file name, e.g. zudartifact://chart.png";
    return out;
  }
  // The size is checked before base64 encoding, which would make the request about a third larger
  // than the data.
  if (data.size() > kMaxArtifactBytes) {
    out.error = "artifact " + std::string(name) + ": larger than 256 MiB";
    return out;
  }
  const IoPolicy p = policy();
  // Members go in ascending key order, optional ones only when set; content always comes first, so
  // expiresHours can carry its own leading comma.
  std::string request = "{";
  add_member(request, "content", quiba::base64::encode(data.data(), data.size()));
  if (!options.description.empty()) add_member(request, "description", options.description);
  if (options.expires_hours > 0) request += ",\"expiresHours\":" + std::to_string(options.expires_hours);
  add_member(request, "filename", name);
  if (!options.mime.empty()) add_member(request, "mimeType", options.mime);
  add_member(request, "source", "zud-tavrelon");
  if (!p.user_id.empty()) add_member(request, "userId", p.user_id);
  if (!options.virtual_path.empty()) add_member(request, "virtualPath", options.virtual_path);
  request += "}";
  auto answer = call(p, "Write", std::move(request));
  if (!answer.ok()) {
    out.error = "artifact " + std::string(name) + ": " + answer.error();
    return out;
  }
  const std::string id = quiba::net::answer_text(*answer, "id");
  if (id.empty()) {
    out.error = "artifact " + std::string(name) + ": server returned no id";
    return out;
  }
  // The uri is built from the id the server returned, not from the requested name; filename and
  // virtualPath are whatever the answer holds.
  out.ref = ArtifactRef{id, std::string(kArtifactScheme) + id, quiba::net::answer_text(*answer, "filename"),
                        quiba::net::answer_text(*answer, "virtualPath")};
  return out;
}

ArtifactRead artifact_read(std::string_view reference) {
  ArtifactRead out;
  std::string_view id = is_artifact_ref(reference) ? reference.substr(kArtifactScheme.size()) : reference;
  if (id.empty()) {
    out.error = std::string(reference) + ": missing artifact id";
    return out;
  }
  const IoPolicy p = policy();
  std::string request = "{";
  add_member(request, "id", id);
  if (!p.user_id.empty()) add_member(request, "userId", p.user_id);
  request += "}";
  auto answer = call(p, "Read", std::move(request));
  if (!answer.ok()) {
    out.error = "artifact " + std::string(id) + ": " + answer.error();
    return out;
  }
  const quiba::json_reader::Value* content = nullptr;
  // The first member named content is taken; when the answer has none or it is not a string,
  // content stays empty and the read still succeeds.
  if (answer->kind == quiba::json_reader::Value::Kind::Object)
    for (const auto& m : answer->members)
      if (m.key == "content") {
        content = &m.v();
        break;
      }
  if (content != nullptr && content->is_string()) {
    auto bytes = quiba::base64::decode(content->text);
    if (!bytes.ok()) {
      out.error = "artifact " + std::string(id) + ": bad content: " + bytes.error();
      return out;
    }
    out.content = std::move(bytes).value();
  }
  if (out.content.size() > kMaxArtifactBytes) {
    out.content.clear();
    out.error = "artifact " + std::string(id) + ": larger than 256 MiB";
    return out;
  }
  out.mime_type = quiba::net::answer_text(*answer, "mimeType");
  out.filename = quiba::net::answer_text(*answer, "filename");
  return out;
}

}  // namespace js::io_gate
