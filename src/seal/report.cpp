/*
 * Turns a file's C2PA validation into a JSON report for display. The flow is: sniff the format,
 * validate against the given anchors, and map the outcome to "present" and "state". For a readable
 * seal, the report then gains the active manifest's summary, selected assertions and its earlier
 * seals. The small helpers walk the JSON by member paths and yield nullptr or null values rather
 * than fail on missing or mistyped members. verify_with_anchors and inspect_original always add
 * the pinned root to the anchors, and inspect_original also judges whether the seal's author is
 * someone else.
 */
#include "seal/report.h"

#include "base/base64.h"
#include "base/utf8.h"
#include "provenance/register/identity.h"
#include "seal/c2pa/container.h"
#include "seal/c2pa/validate.h"
#include "seal/checks.h"
#include "seal/sign.h"

namespace seal {
namespace {

using Json = nlohmann::ordered_json;

// Only A to Z are folded, so other bytes, including multi-byte UTF-8, must match exactly; for
// example, "PHOTO Club" equals "photo club".
bool ascii_case_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The value at a path of object members, or nullptr.
const Json* json_at(const Json& j, std::initializer_list<const char*> path) {
  // Every step requires an object. For example, {"a":{"b":1}} with path a, b yields 1, while
  // {"a":[1]} yields nullptr. An empty path yields j itself.
  const Json* cur = &j;
  for (const char* k : path) {
    if (!cur->is_object()) return nullptr;
    const auto it = cur->find(k);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return cur;
}

bool ends_with(const std::string& s, std::string_view end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// A null or non-array list, or entries whose "code" is missing or not a string, never match.
bool has_code(const Json* list, std::string_view code) {
  if (!list || !list->is_array()) return false;
  for (const Json& e : *list) {
    const Json* c = json_at(e, {"code"});
    if (c && c->is_string() && c->get<std::string>() == code) return true;
  }
  return false;
}

}  // namespace

std::string predecessor_state(const Json& ingredient) {
  const Json* failure = json_at(ingredient, {"validation_results", "activeManifest", "failure"});
  const Json* success = json_at(ingredient, {"validation_results", "activeManifest", "success"});
  const bool failed = failure && failure->is_array() && !failure->empty();
  // As for the active seal: a signer that no anchor vouches for, or an
  // identity that none does, leaves the manifest intact.
  if (failed) {
    for (const Json& f : *failure) {
      const Json* c = json_at(f, {"code"});
      // A missing or non-string code is judged as the empty string.
      const std::string code = c && c->is_string() ? c->get<std::string>() : std::string();
      if (!c2pa::tolerated_failure(code)) return "invalid";
    }
  }
  return !failed && has_code(success, "signingCredential.trusted") ? "trusted" : "valid";
}

// Only the first assertion with the label counts. found turns true even when that assertion lacks
// "data", which lets callers tell an absent assertion from an empty one.
const Json* assertion_data(const Json& manifest, std::string_view label, bool& found) {
  found = false;
  const Json* list = json_at(manifest, {"assertions"});
  if (!list || !list->is_array()) return nullptr;
  for (const Json& a : *list) {
    if (!a.is_object()) continue;
    const auto l = a.find("label");
    if (l == a.end() || !l->is_string() || l->get<std::string>() != label) continue;
    found = true;
    const auto d = a.find("data");
    return d == a.end() ? nullptr : &*d;
  }
  return nullptr;
}

// "generator" is set only when claim_generator_info is a non-empty array. "signer" and "signed"
// are always set, as null when absent.
Json manifest_summary(const Json& manifest) {
  Json out = Json::object();
  const Json* info = json_at(manifest, {"claim_generator_info"});
  if (info && info->is_array() && !info->empty()) {
    const Json& first = info->front();
    auto text = [&](const char* k) {
      const Json* v = json_at(first, {k});
      return v && v->is_string() ? v->get<std::string>() : std::string();
    };
    out["generator"] = std::string(quiba::trim_white(text("name") + " " + text("version")));
  }
  // Returns a copy of the first path that exists, whatever its type, or null when none does.
  auto first_of = [&](std::initializer_list<std::initializer_list<const char*>> paths, const Json& from) -> Json {
    for (const auto& p : paths) {
      if (const Json* v = json_at(from, p)) return *v;
    }
    return Json();
  };
  out["signer"] = first_of({{"signature_info", "common_name"}, {"signature_info", "issuer"}}, manifest);
  out["signed"] = first_of({{"signature_info", "time"}}, manifest);
  Json author;
  bool found = false;
  // The author comes from the cawg.identity signer, common name before issuer. Only when that
  // gives null does it fall back to the first CreativeWork author's "name".
  if (const Json* id = assertion_data(manifest, "cawg.identity", found); id) {
    author = first_of({{"signature_info", "common_name"}, {"signature_info", "issuer"}}, *id);
  }
  if (author.is_null()) {
    if (const Json* cw = assertion_data(manifest, "stds.schema-org.CreativeWork", found); cw) {
      const Json* list = json_at(*cw, {"author"});
      if (list && list->is_array() && !list->empty()) author = first_of({{"name"}}, list->front());
    }
  }
  out["author"] = author;
  return out;
}

// Searches every manifest in the store, ingredients' included, not just the active one, under both
// action labels. Any action whose digitalSourceType ends in trainedAlgorithmicMedia marks the
// whole file.
bool is_ai_generated(const Json& manifests) {
  if (!manifests.is_object()) return false;
  for (const auto& [label, m] : manifests.items()) {
    for (const char* l : {"c2pa.actions.v2", "c2pa.actions"}) {
      bool found = false;
      const Json* data = assertion_data(m, l, found);
      const Json* actions = data ? json_at(*data, {"actions"}) : nullptr;
      if (!actions || !actions->is_array()) continue;
      for (const Json& a : *actions) {
        const Json* t = json_at(a, {"digitalSourceType"});
        if (!t || !t->is_string()) continue;
        const std::string s = t->get<std::string>();
        if (ends_with(s, "trainedAlgorithmicMedia") || ends_with(s, "compositeWithTrainedAlgorithmicMedia")) return true;
      }
    }
  }
  return false;
}

// True only for an array holding a timeStamp.validated code.
bool is_timestamped(const Json& list) {
  if (!list.is_array()) return false;
  for (const Json& e : list) {
    const Json* c = json_at(e, {"code"});
    if (c && c->is_string() && c->get<std::string>() == "timeStamp.validated") return true;
  }
  return false;
}

// Lists ingredients that point at a manifest in the store. Entries with another relationship, a
// non-string active_manifest, or a label absent from manifests are skipped silently.
Json predecessor_summary(const Json& manifest, const Json& manifests) {
  Json out = Json::array();
  const Json* list = json_at(manifest, {"ingredients"});
  if (!list || !list->is_array()) return out;
  for (const Json& ing : *list) {
    const Json* rel = json_at(ing, {"relationship"});
    const Json* am = json_at(ing, {"active_manifest"});
    // The parent, and a component: the photo's own earlier seal, kept
    // beside the original it was made from.
    const bool earlier = rel && rel->is_string() && (*rel == "parentOf" || *rel == "componentOf");
    if (!earlier || !am || !am->is_string()) continue;
    // The label is passed as a single member name, so dots inside it are not treated as path
    // separators.
    const Json* m = json_at(manifests, {am->get<std::string>().c_str()});
    if (!m) continue;
    Json entry = manifest_summary(*m);
    const std::string state = predecessor_state(ing);
    // "valid" is false only for "invalid", so a tolerated failure still counts as valid.
    entry["valid"] = state != "invalid";
    entry["state"] = state;
    out.push_back(std::move(entry));
  }
  return out;
}

namespace {

// The report, and the raw Ed25519 key of the signing certificate when the
// seal was read (empty otherwise).
Json report_of(std::string_view bytes, const std::vector<std::string>& anchors, std::string& signer_key) {
  Json report;
  const auto mime = sniff_format(bytes);
  // An unrecognised format is not validated at all, and signer_key keeps the caller's empty value.
  if (!mime) {
    report["present"] = false;
    report["state"] = "none";
    return report;
  }
  std::string anchor_text;
  // The anchor texts are joined as they are, with nothing placed between them. The flag tells
  // validate whether any anchor was given.
  for (const std::string& a : anchors) anchor_text += a;
  const c2pa::Validation v = c2pa::validate(*mime, bytes, anchor_text, !anchors.empty());
  signer_key = v.signer_ed25519_key;
  if (v.kind == c2pa::Validation::Kind::NotFound) {
    report["present"] = false;
    report["state"] = "none";
    return report;
  }
  // A damaged file without a store is a damaged file, not a broken seal.
  if (v.kind == c2pa::Validation::Kind::Damaged) {
    report["present"] = false;
    report["state"] = "error";
    report["message"] = v.message;
    return report;
  }
  report["present"] = true;
  // A store was found but could not be read, so the seal exists but is invalid.
  if (v.kind == c2pa::Validation::Kind::Unreadable) {
    report["state"] = "invalid";
    report["message"] = v.message;
    return report;
  }
  const Json& lib = v.report;
  // The library's state is lowered in ASCII, so "Trusted" becomes "trusted". A missing state
  // counts as "invalid".
  std::string state = lib.value("validation_state", "Invalid");
  for (char& c : state) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  report["state"] = state;
  Json codes = Json::array();
  if (const Json* status = json_at(lib, {"validation_status"}); status && status->is_array()) {
    for (const Json& e : *status) {
      if (const Json* c = json_at(e, {"code"}); c && c->is_string()) codes.push_back(*c);
    }
  }
  report["codes"] = codes;
  const Json* manifests = json_at(lib, {"manifests"});
  const Json* active_label = json_at(lib, {"active_manifest"});
  // Without a manifest map and an active label, the report ends after "state" and "codes".
  if (!manifests || !manifests->is_object() || !active_label || !active_label->is_string()) return report;
  const Json* active = json_at(*manifests, {active_label->get<std::string>().c_str()});
  if (!active) return report;
  const bool ai = is_ai_generated(*manifests);
  const Json summary = manifest_summary(*active);
  // summary has no "generator" when claim_generator_info is missing, and the report then holds
  // null.
  report["generator"] = summary.contains("generator") ? summary["generator"] : Json();
  report["signer"] = summary["signer"];
  report["signed"] = summary["signed"];
  report["author"] = summary["author"];
  const Json* title = json_at(*active, {"title"});
  report["title"] = title ? *title : Json();
  report["aiGenerated"] = ai;
  const Json* success = json_at(lib, {"validation_results", "activeManifest", "success"});
  report["timestamped"] = success && is_timestamped(*success);
  bool found = false;
  const Json* training = assertion_data(*active, "cawg.training-mining", found);
  if (found) {
    const Json* use = training ? json_at(*training, {"entries", "cawg.ai_generative_training", "use"}) : nullptr;
    report["aiTraining"] = use ? *use : Json();
  }
  // assertion_data resets found, so reusing it across lookups is sound.
  const Json* prov = assertion_data(*active, kProvenanceLabel, found);
  if (found) {
    const Json* id = prov ? json_at(*prov, {"id"}) : nullptr;
    const Json* key = prov ? json_at(*prov, {"key"}) : nullptr;
    report["registerId"] = id ? *id : Json();
    report["key"] = key ? *key : Json();
  }
  const Json* work = assertion_data(*active, "stds.schema-org.CreativeWork", found);
  if (found) {
    const Json* c = work ? json_at(*work, {"copyrightNotice"}) : nullptr;
    report["copyright"] = c ? *c : Json();
  }
  report["predecessors"] = predecessor_summary(*active, *manifests);
  return report;
}

// The pinned root goes after the caller's anchors, on a copy of the list.
std::vector<std::string> with_pinned_root(const std::vector<std::string>& anchors) {
  std::vector<std::string> all = anchors;
  all.emplace_back(pinned_root_pem());
  return all;
}

}  // namespace

// Only the given anchors are used, and the signing key is dropped.
nlohmann::ordered_json verify_file(std::string_view bytes, const std::vector<std::string>& anchors) {
  std::string signer_key;
  return report_of(bytes, anchors, signer_key);
}

nlohmann::ordered_json verify_with_anchors(std::string_view bytes, const std::vector<std::string>& anchors) {
  return verify_file(bytes, with_pinned_root(anchors));
}

nlohmann::ordered_json inspect_original(std::string_view bytes, const std::vector<std::string>& anchors,
                                        std::string_view name, std::string_view fingerprint) {
  std::string signer_key;
  nlohmann::ordered_json report = report_of(bytes, with_pinned_root(anchors), signer_key);
  const auto present = report.find("present");
  // Without a seal, "foreign" is not added at all.
  if (present == report.end() || !present->is_boolean() || !present->get<bool>()) return report;
  // The key text and the author inside a seal are whatever its signer wrote:
  // the key is taken from the signing certificate instead, and neither key
  // nor name counts for a seal that does not validate.
  const std::string state = report.value("state", "");
  const bool sound = state == "valid" || state == "trusted";
  // The match needs a valid or trusted seal and a raw Ed25519 key from the certificate. That key
  // is base64-encoded before its fingerprint is compared.
  const bool key_matches = sound && !signer_key.empty() &&
                           provenance::reg::key_fingerprint(quiba::base64::encode(signer_key)) == fingerprint;
  bool foreign = false;
  if (!key_matches) {
    const auto author = report.find("author");
    if (author != report.end() && author->is_string() && !author->get<std::string>().empty()) {
      // For example, with name " photo club " and author "PHOTO CLUB", a valid seal with another
      // key is not foreign, but an invalid one is. No author string means not foreign.
      foreign = !sound || !ascii_case_equal(author->get<std::string>(), quiba::trim_white(name));
    }
  }
  report["foreign"] = foreign;
  return report;
}

}  // namespace seal
