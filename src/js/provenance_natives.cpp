// The provenance natives: every one answers one compact JSON text, an object
// with an "error" key on failure, and never throws past the argument
// conversion. Those that work on an image, and backup and restore, are not
// built yet; they answer an error object saying so.
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "base/file_io.h"
#include "js/buffers.h"
#include "js/io_gate.h"
#include "js/natives.h"
#include "js/provenance_reg.h"
#include "js/seal_bridge.h"

namespace quiba::js {
namespace {

using natives::native;
namespace reg = ::js::provenance::reg;

std::string error_json(std::string_view message) {
  std::string out = "{\"error\":";
  append_json_quote_all_short(out, message);
  out += '}';
  return out;
}

std::string answer(const Result<std::string>& r) { return r.ok() ? *r : error_json(r.error()); }

std::string not_built(std::string_view name) { return error_json(std::string(name) + ": not implemented yet"); }

std::string mark(double, std::string, double) { return not_built("_mark"); }
std::string read_mark(double) { return not_built("_readMark"); }
std::string protect(double, std::string, double) { return not_built("_protect"); }
std::string verify(double, std::string) { return not_built("_verify"); }
std::string backup(std::string) { return not_built("_provenanceBackup"); }
std::string restore(std::string, std::string) { return not_built("_provenanceRestore"); }

// The bytes of the file whose seal to check: a declared input's file, an
// artifact, or a file read directly.
std::variant<std::vector<uint8_t>, std::string> seal_check_bytes(const std::string& key_or_path) {
  if (auto input = ::js::buffers::get_input(key_or_path); input && input->file_bytes) return std::move(*input->file_bytes);
  if (::js::io_gate::is_artifact_ref(key_or_path)) {
    ::js::io_gate::BytesOutcome r = ::js::io_gate::read_bytes(key_or_path);
    if (!r.ok()) return std::move(r.error);
    return std::move(r.bytes);
  }
  if (::js::io_gate::sandboxed()) return ::js::io_gate::check_fs(key_or_path);
  FileRead r = read_whole_file(key_or_path);
  if (!r.ok()) return key_or_path + ": " + error_text(r.error);
  return std::vector<uint8_t>(r.bytes.begin(), r.bytes.end());
}

std::string verify_seal(std::string key_or_path) {
  auto bytes = seal_check_bytes(key_or_path);
  if (auto* err = std::get_if<std::string>(&bytes)) return error_json(*err);
  auto report = ::js::seal::verify_bytes(std::get<std::vector<uint8_t>>(bytes));
  if (auto* err = std::get_if<std::string>(&report)) return error_json(*err);
  return std::get<nlohmann::json>(report).dump();
}

std::string identity() {
  const auto r = reg::identity();
  if (!r.ok()) return error_json(r.error());
  return r->value_or("null");
}

std::string key_proof(std::string challenge, std::string user_id) { return answer(reg::key_proof(challenge, user_id)); }
std::string history() { return answer(reg::history()); }
std::string pki_proof(std::string challenge) { return answer(reg::pki_proof(challenge)); }
std::string history_size() { return answer(reg::history_size()); }
std::string history_clean(std::optional<std::string> id) { return answer(reg::history_clean(id)); }
std::string init(std::string owner) { return answer(reg::init(owner)); }

}  // namespace

QUIBA_NATIVES(provenance) = {
    native<&mark>("_mark", 102),
    native<&read_mark>("_readMark", 103),
    native<&protect>("_protect", 104),
    native<&verify>("_verify", 105),
    native<&identity>("_provenanceIdentity", 106),
    native<&key_proof>("_provenanceKeyProof", 107),
    native<&backup>("_provenanceBackup", 108),
    native<&restore>("_provenanceRestore", 109),
    native<&history>("_provenanceHistory", 110),
    native<&pki_proof>("_provenancePkiProof", 111),
    native<&verify_seal>("_provenanceVerifySeal", 112),
    native<&history_size>("_provenanceHistorySize", 113),
    native<&history_clean>("_provenanceHistoryClean", 114),
    native<&init>("_provenanceInit", 115),
};

}  // namespace quiba::js
