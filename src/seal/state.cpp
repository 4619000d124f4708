/*
 * Reads and writes the seal certificate state as JSON. parse_state looks up the names in kFields
 * and fills SealState by each name's position in that list. state_text writes the same fields back
 * in the same order. save_state puts that text into the folder's state file through
 * save_owner_only.
 */
#include "seal/state.h"

#include <nlohmann/json.hpp>

#include "base/file_io.h"
#include "base/json_reader.h"
#include "provenance/register/identity.h"

namespace seal {
namespace {

namespace jr = quiba::json_reader;

// Order matters: the first three fill required[] and the other seven fill optional[k - 3] in this
// order, so a field added or moved here must be moved in parse_state's arrays too.
const std::vector<std::string_view> kFields = {"ca_key",        "ca_cert",        "leaf_cert",
                                               "issued_cert",   "issued_chain",   "not_after",
                                               "identity_cert", "identity_chain", "identity_not_after",
                                               "former_ca_certs"};

}  // namespace

quiba::Result<SealState> parse_state(std::string_view text) {
  const jr::Value doc = QUIBA_TRY(jr::parse(text));
  if (doc.kind != jr::Value::Kind::Object) return quiba::fail(jr::invalid_type(doc, "struct SealState"));
  const auto found = QUIBA_TRY(jr::record_fields(doc, kFields));
  SealState s;
  std::string* required[] = {&s.ca_key, &s.ca_cert, &s.leaf_cert};
  std::optional<std::string>* optional[] = {&s.issued_cert,   &s.issued_chain,   &s.not_after,
                                            &s.identity_cert, &s.identity_chain, &s.identity_not_after,
                                            &s.former_ca_certs};
  for (std::size_t k = 0; k < kFields.size(); ++k) {
    const jr::Value* v = found[k];
    // k < 3 picks the required fields; for k = 5 ("not_after") the slot is optional[2], which is
    // &s.not_after.
    if (k < 3) {
      if (!v) return jr::missing_field(doc, kFields[k]);
      if (!v->is_string()) return quiba::fail(jr::invalid_type(*v, "a string"));
      *required[k] = v->text;
    } else if (v && v->kind != jr::Value::Kind::Null) {
      // An optional field given as JSON null counts as absent and stays unset; any other value
      // that is not a string is refused.
      if (!v->is_string()) return quiba::fail(jr::invalid_type(*v, "a string"));
      *optional[k - 3] = v->text;
    }
  }
  return s;
}

std::string state_text(const SealState& s) {
  nlohmann::ordered_json j;
  j["ca_key"] = s.ca_key;
  j["ca_cert"] = s.ca_cert;
  j["leaf_cert"] = s.leaf_cert;
  const std::pair<std::string_view, const std::optional<std::string>*> optional[] = {
      {"issued_cert", &s.issued_cert},     {"issued_chain", &s.issued_chain},
      {"not_after", &s.not_after},         {"identity_cert", &s.identity_cert},
      {"identity_chain", &s.identity_chain}, {"identity_not_after", &s.identity_not_after},
      {"former_ca_certs", &s.former_ca_certs}};
  for (const auto& [name, value] : optional) {
    // Unset fields are left out rather than written as null; parse_state reads either form back as
    // unset.
    if (*value) j[std::string(name)] = **value;
  }
  return j.dump(2);
}

quiba::Status save_owner_only(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path parent = path.parent_path();
  // The folder holds keys: made owner-only when missing.
  if (!parent.empty()) {
    // Only the parent folder is created; a nonzero error code becomes a message naming that
    // folder.
    if (const int err = provenance::reg::create_private_dir(parent); err != 0)
      return quiba::fail(parent.string() + ": " + quiba::error_text(err));
  }
  return quiba::replace_file_atomically(path, bytes, 0600);
}

quiba::Status save_state(const SealState& s, const std::filesystem::path& folder) {
  return save_owner_only(folder / kStateFile, state_text(s));
}

}  // namespace seal
