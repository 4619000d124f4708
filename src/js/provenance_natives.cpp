// The provenance natives: every one answers one compact JSON text, an object
// with an "error" key on failure, and never throws past the argument
// conversion.
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "base/file_io.h"
#include "base/fill.h"
#include "base/json_reader.h"
#include "js/buffers.h"
#include "js/handles.h"
#include "js/io_gate.h"
#include "js/mark_natives.h"
#include "js/natives.h"
#include "js/ops.h"
#include "js/provenance_reg.h"
#include "js/seal_bridge.h"

namespace quiba::js {
namespace {

using natives::native;
namespace reg = ::js::provenance::reg;

// Builds an object of the form {"error":"message"}, quoting the message as a JSON string so that
// text from any source fits inside the object.
std::string error_json(std::string_view message) {
  std::string out = "{\"error\":";
  append_json_quote_all_short(out, message);
  out += '}';
  return out;
}

// On success the text is passed through untouched, so each reg function has to produce finished
// JSON itself. On failure only the error message is wrapped.
std::string provenance_answer(const Result<std::string>& r) { return r.ok() ? *r : error_json(r.error()); }

::js::JsImage* image_of(double handle) {
  // Converts the script's number to a handle id and looks it up. A null pointer means no live
  // image is registered under that number.
  return ::js::handles::image_ptr(::js::handles::id_from_number(handle));
}

std::string mark(double handle, std::string id, double strength) {
  ::js::JsImage* img = image_of(handle);
  // This check has to come before the provenance call, because mark_image takes the image by
  // reference.
  if (!img) return error_json(::js::ops::invalid_image_handle(handle));
  // The script's double strength is narrowed to float here, as it is in protect.
  return provenance_answer(::js::provenance::mark_image(*img, id, static_cast<float>(strength)));
}

std::string read_mark(double handle) {
  const ::js::JsImage* img = image_of(handle);
  if (!img) return error_json(::js::ops::invalid_image_handle(handle));
  return provenance_answer(::js::provenance::read_mark(*img));
}

std::string protect(double handle, std::string title, double strength) {
  ::js::JsImage* image = image_of(handle);
  if (!image) return error_json(::js::ops::invalid_image_handle(handle));
  return provenance_answer(reg::protect(*image, title, static_cast<float>(strength)));
}

// The register exports a script names: a JSON array of strings; anything else
// names none.
std::vector<std::string> register_paths(const std::string& json) {
  std::vector<std::string> out;
  auto doc = json_reader::parse(json);
  // A parse failure or a top-level value that is not an array gives an empty list, so no extra
  // register files are read.
  if (!doc.ok() || doc->kind != json_reader::Value::Kind::Array) return out;
  for (const json_reader::Value& item : doc->items) {
    // One non-string item discards the whole list, including items already collected. For example,
    // ["a.json", 3] names no files at all.
    if (!item.is_string()) return {};
    out.push_back(item.text);
  }
  return out;
}

std::string verify(double handle, std::string registers) {
  ::js::JsImage* image = image_of(handle);
  if (!image) return error_json(::js::ops::invalid_image_handle(handle));
  return provenance_answer(reg::verify(*image, register_paths(registers)));
}

// The bytes of the file whose seal to check: a declared input's file, an
// artifact, or a file read directly.
std::variant<std::vector<uint8_t>, std::string> seal_check_bytes(const std::string& key_or_path) {
  // Sources are tried in a fixed order: declared input, declared output, artifact, plain path. A
  // key that names a declared input therefore wins over a file of the same name.
  if (auto file = ::js::buffers::input_file_bytes(key_or_path)) return std::move(*file);
  // A declared output is written after the script: what a sealed save put
  // into it is what will be written; anything else is not a file yet.
  if (::js::buffers::is_output_slot(key_or_path)) {
    // Only a declared output that a sealed save has filled has bytes. Any other declared output
    // answers the kOutputNotWritten message filled with the key.
    if (auto sealed = ::js::buffers::get_binary_output(key_or_path)) return std::move(sealed->bytes);
    return quiba::fill(::js::seal::kOutputNotWritten, {key_or_path});
  }
  if (::js::io_gate::is_artifact_ref(key_or_path)) {
    ::js::io_gate::BytesOutcome r = ::js::io_gate::read_bytes(key_or_path);
    if (!r.ok()) return std::move(r.error);
    return std::move(r.bytes);
  }
  // Under the sandbox a plain path is not read here; the result of io_gate::check_fs is answered
  // instead.
  if (::js::io_gate::sandboxed()) return ::js::io_gate::check_fs(key_or_path);
  std::vector<uint8_t> bytes;
  // The file error is prefixed with the path, giving text such as "a.png: " followed by the
  // reason.
  if (Status r = read_named_file(key_or_path, bytes); !r.ok()) return key_or_path + ": " + r.error();
  return bytes;
}

std::string verify_seal(std::string key_or_path) {
  auto bytes = seal_check_bytes(key_or_path);
  // There are two failure points: fetching the bytes and checking the seal. Both end as an error
  // object.
  if (auto* err = std::get_if<std::string>(&bytes)) return error_json(*err);
  auto report = ::js::seal::verify_bytes(std::get<std::vector<uint8_t>>(bytes));
  if (auto* err = std::get_if<std::string>(&report)) return error_json(*err);
  // dump() with no arguments writes compact JSON.
  return std::get<nlohmann::json>(report).dump();
}

std::string identity() {
  const auto r = reg::identity();
  if (!r.ok()) return error_json(r.error());
  // A device with no identity answers the JSON literal null, not an error object.
  return r->value_or("null");
}

std::string key_proof(std::string challenge, std::string user_id) { return provenance_answer(reg::key_proof(challenge, user_id)); }
std::string backup(std::string password) { return provenance_answer(reg::backup(password)); }
std::string restore(std::string text, std::string password) {
  return provenance_answer(reg::restore(text, password));
}
std::string history() { return provenance_answer(reg::history()); }
std::string pki_proof(std::string challenge) { return provenance_answer(reg::pki_proof(challenge)); }
std::string history_size() { return provenance_answer(reg::history_size()); }
// An absent id reaches history_clean as nullopt. In that case all thumbnails are stripped instead
// of one entry being removed.
std::string history_clean(std::optional<std::string> id) { return provenance_answer(reg::history_clean(id)); }
std::string init(std::string owner) { return provenance_answer(reg::init(owner)); }

}  // namespace

// Each entry pairs a function, given to native<> as a template argument, with the name scripts
// call it by and a number.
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
