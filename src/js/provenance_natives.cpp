// The provenance natives: every one answers one compact JSON text, an object
// with an "error" key on failure, and never throws past the argument
// conversion. Those that work on an image, and backup, restore and the seal
// check, are not built yet; they answer an error object saying so.
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "js/natives.h"
#include "js/provenance_reg.h"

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
std::string verify_seal(std::string) { return not_built("_provenanceVerifySeal"); }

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
