#include "seal/sign.h"

#include <chrono>
#include <map>
#include <set>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "base/base64.h"
#include "base/utf8.h"
#include "seal/c2pa/container.h"
#include "seal/c2pa/jumbf.h"
#include "seal/c2pa/validate.h"
#include "seal/c2pa/manifest.h"
#include "seal/c2pa/timestamp.h"
#include "net/http.h"
#include "seal/checks.h"
#include "seal/commands.h"
#include "seal/entry.h"
#include "seal/local_ca.h"
#include "seal/pictures.h"
#include "seal/report.h"

namespace seal {
namespace {

using cbor::Value;

constexpr std::string_view kSourceTypes = "http://cv.iptc.org/newscodes/digitalsourcetype/";
constexpr std::string_view kGeneratorName = "ZUD Quendra";
constexpr std::string_view kDefaultVersion = "1.3.0";
constexpr std::string_view kDefaultTitle = "Foto";
constexpr std::string_view kMarkDescription =
    "Unsichtbare Urheber-Kennung (ZUD Quendra) — übersteht Zuschnitt, Verkleinern und Neukomprimieren";
constexpr std::string_view kIconLabel = "c2pa.icon";

int utc_year() {
  const auto days = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  return static_cast<int>(std::chrono::year_month_day(days).year());
}

// The DER certificates of a PEM chain text, in order.
quiba::Result<std::vector<std::string>> chain_der(std::string_view pem) {
  std::vector<std::string> out;
  for (const std::string& body : certificate_bodies(pem)) {
    auto der = quiba::base64::decode(body);
    if (!der.ok()) return quiba::fail("certificate is not base64: " + der.error());
    out.emplace_back(der->begin(), der->end());
  }
  if (out.empty()) return quiba::fail("no certificate in the signing chain");
  return out;
}

Value software_agent(const std::string& version) {
  Value v = Value::map();
  v.add("name", Value::str(kGeneratorName)).add("version", Value::str(version));
  return v;
}

struct Pieces {
  c2pa::ManifestInput input;
  std::string mime;
  c2pa::Signer signer;
  std::vector<Validity> chain_validity;  // of each certificate of the signer's chain
};

// How long a time-stamping authority may take, and the most it may answer.
constexpr uint64_t kTimeStampTimeoutMs = 15000;
constexpr std::size_t kTimeStampAnswerMax = 1 << 20;

}  // namespace

// Every failure text names the time stamp, so that signing retries without
// one.
quiba::Result<std::string> request_time_stamp(const std::string& url, std::string_view stamped) {
  const std::string digest = c2pa::sha256(stamped);
  if (sodium_init() < 0) return quiba::fail("no random source for the time stamp request");
  uint64_t nonce = 0;
  randombytes_buf(&nonce, sizeof nonce);
  nonce &= INT64_MAX;  // a positive INTEGER of at most eight bytes
  const std::string request = c2pa::time_stamp_request(digest, nonce);
  if (request.empty()) return quiba::fail("the time stamp request cannot be made");
  const quiba::net::PostAnswer answer = quiba::net::post_trusted(
      url, {{"Content-Type", "application/timestamp-query"}}, request, kTimeStampTimeoutMs, kTimeStampAnswerMax);
  switch (answer.failure) {
    case quiba::net::PostAnswer::Failure::None: break;
    case quiba::net::PostAnswer::Failure::TimedOut:
      return quiba::fail("the time stamp authority " + url + " did not answer in time");
    case quiba::net::PostAnswer::Failure::Unreachable:
      return quiba::fail("the time stamp authority " + url + " cannot be reached");
    case quiba::net::PostAnswer::Failure::Unreadable:
      return quiba::fail("the time stamp answer of " + url + " cannot be read: " + answer.reason);
  }
  if (answer.status != 200) {
    return quiba::fail("the time stamp authority " + url + " answered HTTP " + std::to_string(answer.status));
  }
  return c2pa::time_stamp_token(answer.body, digest, nonce);
}

namespace {

// The signing itself, time-stamped by the authority at `tsa` unless it is
// empty.
quiba::Result<container::Placed> sign_once(std::string_view photo, const Pieces& p, const std::string& tsa) {
  if (!container::supported(p.mime)) return quiba::fail(p.mime + " cannot be sealed by this build");
  c2pa::Signer signer = p.signer;
  if (!tsa.empty()) {
    // A stamp that does not validate, or names a time at which the signer's
    // chain was not valid, would judge the seal at that time: refused, so
    // that the seal is made without one.
    signer.time_stamp = [&tsa, &p](std::string_view stamped) -> quiba::Result<std::string> {
      std::string token = QUIBA_TRY(request_time_stamp(tsa, stamped));
      const c2pa::StampCheck check = c2pa::check_time_stamp(token, stamped);
      if (check.kind != c2pa::StampCheck::Kind::Validated)
        return quiba::fail("the time stamp of " + tsa + " does not validate: " + check.reason);
      const Instant at{check.gen_seconds, 0};
      for (const Validity& v : p.chain_validity) {
        if (at < v.not_before || at > v.not_after)
          return quiba::fail("the time stamp of " + tsa + " names " + check.gen_time +
                             ", outside the validity of the signing certificates");
      }
      return token;
    };
  }
  return c2pa::seal_file(p.mime, photo, p.input, signer);
}

// The success, informational and failure lists of a validator report's
// active manifest as CBOR (code, url, explanation).
Value status_lists(const nlohmann::ordered_json& report) {
  Value out = Value::map();
  for (const char* kind : {"success", "informational", "failure"}) {
    Value list = Value::array();
    const auto results = report.find("validation_results");
    if (results != report.end() && results->is_object()) {
      const auto active = results->find("activeManifest");
      if (active != results->end() && active->is_object() && active->contains(kind) && (*active)[kind].is_array()) {
        for (const auto& e : (*active)[kind]) {
          Value entry = Value::map();
          for (const char* k : {"code", "url", "explanation"}) {
            if (e.contains(k) && e[k].is_string()) entry.add(k, Value::str(e[k].get<std::string>()));
          }
          list.items.push_back(std::move(entry));
        }
      }
    }
    out.add(kind, std::move(list));
  }
  return out;
}

// Whether an original's seal, judged with `report`, can come along as an
// ingredient's manifests without failing the new seal. The ingredient
// records how the original's own manifest validated (a broken signature, a
// hard binding that no longer fits): that is known and shown, not held
// against the new seal. Failures in the manifests of the original's own
// ingredients are not recorded and would be, unless validation tolerates
// them.
bool carries_over(const nlohmann::ordered_json& report) {
  const auto status = report.find("validation_status");
  if (status == report.end() || !status->is_array()) return true;
  const auto text = [](const nlohmann::ordered_json& e, const char* k) {
    const auto it = e.find(k);
    return it != e.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::set<std::pair<std::string, std::string>> recorded;
  const auto results = report.find("validation_results");
  if (results != report.end() && results->is_object()) {
    const auto active = results->find("activeManifest");
    if (active != results->end() && active->is_object()) {
      const auto failure = active->find("failure");
      if (failure != active->end() && failure->is_array())
        for (const auto& e : *failure)
          if (e.is_object()) recorded.emplace(text(e, "code"), text(e, "url"));
    }
  }
  for (const auto& e : *status) {
    if (!e.is_object()) continue;
    const std::string code = text(e, "code");
    if (recorded.count({code, text(e, "url")})) continue;
    if (!c2pa::tolerated_failure(code)) return false;
  }
  return true;
}

// The failure codes of a validator report, joined by ", ".
std::string failure_codes(const nlohmann::ordered_json& report) {
  std::string codes;
  if (const auto status = report.find("validation_status"); status != report.end() && status->is_array()) {
    for (const auto& e : *status) {
      const auto code = e.is_object() ? e.find("code") : e.end();
      if (code != e.end() && code->is_string()) codes += (codes.empty() ? "" : ", ") + code->get<std::string>();
    }
  }
  return codes;
}

}  // namespace

quiba::Result<std::string> source_type_uri(const std::optional<std::string>& word) {
  const std::string w = word.value_or("capture");
  if (w == "capture") return std::string(kSourceTypes) + "digitalCapture";
  if (w == "ai") return std::string(kSourceTypes) + "trainedAlgorithmicMedia";
  if (w == "digital") return std::string(kSourceTypes) + "digitalCreation";
  return quiba::fail("--source: \"" + w + "\" — erlaubt sind capture, ai, digital");
}

std::optional<uint64_t> parse_mark_id(std::string_view id) {
  if (!id.empty() && id.front() == '+') id.remove_prefix(1);
  if (id.empty()) return std::nullopt;
  uint64_t v = 0;
  for (const char c : id) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0 || v > (UINT64_MAX >> 4)) return std::nullopt;
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  return v;
}

quiba::Result<container::Placed> build_seal_pieces(std::string_view photo, const provenance::reg::IdentityFile& key,
                                                   const SealState& state, const SignOptions& options,
                                                   const std::vector<std::string>& anchors, std::string* warning) {
  const auto mime = sniff_format(photo);
  if (!mime) return quiba::fail("Format wird nicht unterstützt (JPEG, PNG, WebP, AVIF, HEIC, TIFF)");
  const SealSettings& settings = options.settings;
  const auto seed = quiba::base64::decode(key.seed);
  if (!seed.ok()) return quiba::fail("Schlüssel nicht lesbar: " + seed.error());
  QUIBA_TRY(seed_to_private_key_pem(*seed));
  const Instant now = now_utc();
  const auto issued = usable_certificate(state.issued_cert, state.issued_chain, state.not_after, key.seed, anchors, now);
  const std::string chain = issued ? *issued : state.leaf_cert + state.ca_cert;
  const std::string tsa(quiba::trim_white(settings.tsa_url));
  const auto identity =
      usable_certificate(state.identity_cert, state.identity_chain, state.identity_not_after, key.seed, anchors, now);
  std::string author = key.owner;
  if (state.identity_cert && identity) {
    if (const auto cn = subject_common_name(*state.identity_cert)) author = *cn;
  }
  const std::string source = QUIBA_TRY(source_type_uri(options.source));
  // The parent ingredient: the original; without one, the photo itself when
  // it already carries a seal, so that signing it again keeps that seal and
  // the history behind it instead of throwing them away. With an original,
  // a seal the photo itself carries is kept beside it as a component.
  struct Parent {
    std::string_view bytes;
    std::string name;
    std::optional<std::string> mime;
    c2pa::Validation checked;  // its seal, judged as strictly as any verifier may
    bool sealed = false;       // a store was found (readable or not)
  };
  const auto judged = [](std::string_view bytes, std::string name) {
    Parent p{bytes, std::move(name), sniff_format(bytes), {}, false};
    if (p.mime) p.checked = c2pa::validate(*p.mime, bytes, "", false, true);
    p.sealed = p.checked.kind == c2pa::Validation::Kind::Read || p.checked.kind == c2pa::Validation::Kind::Unreadable;
    return p;
  };
  // Whether the photo's own seal is part of the original's history already
  // (the same file, or an original signed from the photo). Two stores that
  // hold different manifests under one label cannot be joined in one.
  const auto seal_within = [](const Parent& own, const Parent& original) -> quiba::Result<bool> {
    if (own.checked.kind != c2pa::Validation::Kind::Read || original.checked.kind != c2pa::Validation::Kind::Read)
      return false;
    const auto mine = c2pa::stored_manifests(*own.mime, own.bytes);
    if (mine.empty()) return false;
    std::map<std::string, std::string> theirs;
    for (const c2pa::StoredManifest& m : c2pa::stored_manifests(*original.mime, original.bytes))
      theirs.emplace(m.label, m.manifest_box);
    for (const c2pa::StoredManifest& m : mine) {
      const auto it = theirs.find(m.label);
      if (it != theirs.end() && it->second != m.manifest_box)
        return quiba::fail("Siegel von " + own.name + " und " + original.name + " passen nicht zusammen: Manifest " +
                           m.label + " steht in beiden mit verschiedenem Inhalt");
    }
    return theirs.count(mine.back().label) > 0;
  };
  std::optional<Parent> parent;
  std::optional<Parent> component;
  if (options.original) {
    parent = judged(options.original->bytes, options.original->name);
    if (options.photo_name) {
      component = judged(photo, *options.photo_name);
      if (!component->sealed || QUIBA_TRY(seal_within(*component, *parent))) component.reset();
    }
  } else if (options.photo_name) {
    parent = judged(photo, *options.photo_name);
    if (!parent->sealed) parent.reset();
  }
  const bool parent_sealed = parent && parent->sealed;

  const std::string version = options.version.value_or(std::string(kDefaultVersion));
  Pieces p;
  p.mime = *mime;
  p.input.title = options.title.empty() ? std::string(kDefaultTitle) : options.title;
  p.input.generator_name = kGeneratorName;
  p.input.generator_version = version;
  std::vector<c2pa::Assertion>& as = p.input.assertions;

  // The ingredient of a parent or component. A sealed one's manifests come
  // along (each once); the ingredient names the active one and records how
  // it validated, faults included: a seal that does not validate stays in
  // the history, shown as what it is.
  std::set<std::string> carried;
  std::vector<std::string> warnings;
  const auto ingredient_of = [&](const Parent& from, const char* relationship,
                                 std::string_view label) -> quiba::Result<c2pa::Assertion> {
    if (!from.mime) return quiba::fail("Original: Format wird nicht unterstützt");
    Value data = Value::map();
    data.add("dc:title", Value::str(from.name))
        .add("dc:format", Value::str(*from.mime))
        .add("relationship", Value::str(relationship));
    std::vector<c2pa::StoredManifest> prior;
    const c2pa::Validation& checked = from.checked;
    if (checked.kind == c2pa::Validation::Kind::Read) {
      if (carries_over(checked.report)) prior = c2pa::stored_manifests(*from.mime, from.bytes);
      if (checked.report.value("validation_state", "") == "Invalid")
        warnings.push_back("Vorgänger " + from.name + ": Siegel ungültig (" + failure_codes(checked.report) + ")");
    } else if (checked.kind == c2pa::Validation::Kind::Unreadable) {
      warnings.push_back("Vorgänger " + from.name + ": Siegel ungültig (" + checked.message + ")");
    }
    if (!prior.empty()) {
      const c2pa::StoredManifest& active = prior.back();
      const std::string url = "self#jumbf=/c2pa/" + active.label;
      Value manifest_uri = Value::map();
      manifest_uri.add("url", Value::str(url))
          .add("hash", Value::bytes(c2pa::sha256(jumbf::hashed_part(active.manifest_box))));
      data.add("activeManifest", std::move(manifest_uri));
      if (!active.signature_box.empty()) {
        Value signature_uri = Value::map();
        signature_uri.add("url", Value::str(url + "/c2pa.signature"))
            .add("hash", Value::bytes(c2pa::sha256(jumbf::hashed_part(active.signature_box))));
        data.add("claimSignature", std::move(signature_uri));
      }
      Value results = Value::map();
      results.add("activeManifest", status_lists(checked.report));
      data.add("validationResults", std::move(results));
      for (const c2pa::StoredManifest& m : prior)
        if (carried.insert(m.label).second) p.input.ingredient_manifests += m.box;
    }
    return c2pa::cbor_assertion(label, data);
  };
  std::optional<c2pa::Assertion> ingredient;
  if (parent) {
    ingredient = QUIBA_TRY(ingredient_of(*parent, "parentOf", "c2pa.ingredient.v3"));
    as.push_back(*ingredient);
  }
  if (component) as.push_back(QUIBA_TRY(ingredient_of(*component, "componentOf", "c2pa.ingredient.v3__1")));
  if (warning) {
    for (const std::string& w : warnings) *warning += (warning->empty() ? "" : "; ") + w;
  }

  Value first = Value::map();
  first.add("action", Value::str(parent ? "c2pa.opened" : "c2pa.created"))
      .add("softwareAgent", software_agent(version));
  if (!(parent_sealed && !options.source)) first.add("digitalSourceType", Value::str(source));
  if (ingredient) {
    Value parameters = Value::map();
    parameters.add("ingredients", Value::array({c2pa::hashed_uri(*ingredient)}));
    first.add("parameters", std::move(parameters));
  }
  // The mark action names the mark through the soft binding; without a
  // usable id there is none to name, and validators refuse the action alone.
  const std::optional<uint64_t> mark_id = options.mark_id ? parse_mark_id(*options.mark_id) : std::nullopt;
  Value list = Value::array({std::move(first)});
  if (mark_id) {
    Value mark = Value::map();
    mark.add("action", Value::str("c2pa.watermarked"))
        .add("softwareAgent", software_agent(version))
        .add("description", Value::str(kMarkDescription));
    list.items.push_back(std::move(mark));
  }
  Value actions = Value::map();
  actions.add("actions", std::move(list));
  as.push_back(c2pa::cbor_assertion("c2pa.actions.v2", actions));

  nlohmann::ordered_json work;
  work["@context"] = "https://schema.org";
  work["@type"] = "CreativeWork";
  nlohmann::ordered_json person;
  person["@type"] = "Person";
  person["name"] = author;
  work["author"] = nlohmann::ordered_json::array({person});
  work["copyrightNotice"] = "© " + std::to_string(utc_year()) + " " + author;
  as.push_back(c2pa::json_assertion("stds.schema-org.CreativeWork", compact_json(work)));

  if (settings.ai_training != AiTrainingChoice::Unspecified) {
    const char* use = settings.ai_training == AiTrainingChoice::Allowed ? "allowed" : "notAllowed";
    Value entries = Value::map();
    for (const char* k : {"cawg.ai_generative_training", "cawg.ai_training", "cawg.ai_inference", "cawg.data_mining"}) {
      Value e = Value::map();
      e.add("use", Value::str(use));
      entries.add(k, std::move(e));
    }
    Value training = Value::map();
    training.add("entries", std::move(entries));
    as.push_back(c2pa::cbor_assertion("cawg.training-mining", training));
  }

  if (mark_id) {
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i) bytes[std::size_t(i)] = static_cast<char>((*mark_id >> (56 - 8 * i)) & 0xFF);
    Value block = Value::map();
    block.add("scope", Value::map()).add("value", Value::bytes(bytes));
    Value soft = Value::map();
    soft.add("alg", Value::str(kMarkAlgorithm)).add("blocks", Value::array({std::move(block)})).add("pad", Value::bytes(""));
    as.push_back(c2pa::cbor_assertion("c2pa.soft-binding", soft));
  }

  Value prov = Value::map();
  prov.add("key", Value::str(provenance::reg::key_fingerprint(key.key)));
  if (options.mark_id) {
    prov.add("id", Value::str(*options.mark_id))
        .add("registry", Value::str(std::string(kRegisterLookupPrefix) + *options.mark_id));
  }
  as.push_back(c2pa::cbor_assertion(kProvenanceLabel, prov));

  // A photo whose image data cannot be decoded is damaged (cut short, its
  // strips pointing past the end): sealed, it would carry a seal that vouches
  // for a picture nobody can see. When its container is damaged too, what
  // laying out the seal finds names the damage more exactly.
  const auto thumb = thumbnail_jpeg(photo);
  if (!thumb.ok()) {
    if (const auto fault = container::placement_fault(*mime, photo)) return quiba::fail("Siegeln: " + *fault);
    return quiba::fail("Bilddaten nicht lesbar: " + thumb.error());
  }
  if (*thumb) as.push_back(c2pa::embedded_assertion("c2pa.thumbnail.claim", "image/jpeg", **thumb));
  if (app_icon_png().empty()) return quiba::fail("Icon: the icon could not be encoded");
  as.push_back(c2pa::embedded_assertion(kIconLabel, "image/png", app_icon_png()));
  p.input.icon_label = std::string(kIconLabel);

  auto der = chain_der(chain);
  if (!der.ok()) return quiba::fail("Signierer: " + der.error());
  for (const std::string& body : certificate_bodies(chain)) {
    if (const auto v = certificate_validity(body)) p.chain_validity.push_back(*v);
  }
  p.signer.chain_der = std::move(*der);
  std::copy(seed->begin(), seed->end(), p.signer.seed.begin());
  if (identity) {
    auto identity_der = chain_der(*identity);
    if (!identity_der.ok()) return quiba::fail("Identität: " + identity_der.error());
    c2pa::IdentitySigner id;
    id.chain_der = std::move(*identity_der);
    id.seed = p.signer.seed;
    p.signer.identity = std::move(id);
  }

  auto sealed = sign_once(photo, p, tsa);
  if (!sealed.ok() && !tsa.empty()) {
    std::string lower = sealed.error();
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower.find("time") != std::string::npos) sealed = sign_once(photo, p, "");
  }
  if (!sealed.ok()) return quiba::fail("Siegeln: " + sealed.error());
  return std::move(*sealed);
}

quiba::Result<std::string> build_seal(std::string_view photo, const provenance::reg::IdentityFile& key,
                                      const SealState& state, const SignOptions& options,
                                      const std::vector<std::string>& anchors) {
  const container::Placed sealed = QUIBA_TRY(build_seal_pieces(photo, key, state, options, anchors));
  std::string bytes = sealed.bytes();
  if (const auto fault = sealed_file_fault(bytes)) return quiba::fail("Siegeln: " + *fault);
  return bytes;
}

quiba::Result<container::Placed> sign_photo(std::string_view photo, const std::filesystem::path& folder,
                                            const SignOptions& options, std::string* warning) {
  const provenance::reg::IdentityFile key = QUIBA_TRY(read_key_file(folder));
  const SealState state = QUIBA_TRY(ensure_local_ca(key, folder));
  return build_seal_pieces(photo, key, state, options, {std::string(pinned_root_pem())}, warning);
}

std::optional<std::string> sealed_file_fault(std::string_view file) {
  const auto mime = sniff_format(file);
  if (!mime) return "the sealed file is not a photo";
  // As strictly as any verifier may judge it, whatever its anchors.
  const c2pa::Validation v = c2pa::validate(*mime, file, "", false, true);
  if (v.kind == c2pa::Validation::Kind::NotFound) return "the seal cannot be found in the sealed file";
  if (v.kind != c2pa::Validation::Kind::Read) return "the seal cannot be read in the sealed file: " + v.message;
  if (v.report.value("validation_state", "") != "Invalid") return std::nullopt;
  return "the sealed file does not verify (" + failure_codes(v.report) + ")";
}

quiba::Status probe_seal(const provenance::reg::IdentityFile& key, const SealState& state,
                         const std::vector<std::string>& anchors, const SealSettings& settings) {
  SignOptions options;
  options.title = "Probe";
  options.settings = settings;
  // Judged by the report below rather than refused as a broken seal.
  const std::string sealed = QUIBA_TRY(build_seal_pieces(probe_jpeg(), key, state, options, anchors)).bytes();
  const nlohmann::ordered_json report = verify_file(sealed, anchors);
  if (report.value("state", "") != "trusted") {
    return quiba::fail("Probesiegel mit dem neuen Zertifikat ist nicht vertrauenswürdig: " + compact_json(report));
  }
  if (state.identity_cert) {
    const auto name = subject_common_name(*state.identity_cert);
    const auto author = report.find("author");
    const bool author_text = author != report.end() && author->is_string();
    const bool same = author_text ? name && *name == author->get<std::string>() : !name;
    if (!same) return quiba::fail("Probesiegel trägt die Identität nicht: " + compact_json(report));
  }
  return {};
}

}  // namespace seal
