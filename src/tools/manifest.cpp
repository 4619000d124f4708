/*
 * Turns manifest JSON text into a Manifest in two stages. read_manifest builds the record from the
 * parsed JSON tree and checks only presence and types. Manifest::validate then applies the content
 * rules, calling IOSlot::validate for each slot. parse_manifest runs both stages and gives each
 * its own message prefix, so a caller can tell a reading fault from a rule fault.
 * parse_manifest_set applies it to a list and keys the results by name.
 */
#include "tools/manifest.h"

#include <algorithm>
#include <limits>

#include "base/debug_quote.h"
#include "base/json_reader.h"
#include "base/utf8.h"

namespace quiba::tools {
namespace {

namespace jr = quiba::json_reader;

// The two prefixes separate a reading fault (bad JSON, wrong type, missing field) from a rule
// broken by a manifest that was read.
constexpr std::string_view kParseError = "parse manifest JSON: ";
constexpr std::string_view kInvalid = "invalid manifest: ";

// Allowed name characters; upper case is refused, not folded.
bool is_lower_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; }
// Slot key characters: upper case, digits and underscore only, with no hyphen.
bool is_key_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// Folds only ASCII A-Z; other bytes, UTF-8 sequences included, pass unchanged.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

Result<std::string> text_of(const jr::Value& v) {
  if (!v.is_string()) return fail(jr::invalid_type(v, "a string"));
  return v.text;
}

Result<bool> flag_of(const jr::Value& v) {
  if (v.kind != jr::Value::Kind::Bool) return fail(jr::invalid_type(v, "a boolean"));
  return v.boolean;
}

// A JSON number that is a whole number from 0 to 2^32-1, written without
// fraction or exponent.
Result<uint32_t> u32_of(const jr::Value& v) {
  // Requiring every character of the number text to be a digit refuses a sign, a fraction and an
  // exponent, so "120" passes but "120.0" and "1e2" do not.
  const bool digits = v.kind == jr::Value::Kind::Number && !v.text.empty() &&
                      std::all_of(v.text.begin(), v.text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) return fail(jr::invalid_type(v, "u32"));
  uint64_t n = 0;
  for (char c : v.text) {
    n = n * 10 + uint64_t(c - '0');
    // Checked after each digit, so n stays at most 4294967295 before a step and cannot overflow 64
    // bits; for "4294967296" the last step gives 4294967296 and fails.
    if (n > std::numeric_limits<uint32_t>::max())
      return fail("invalid value: integer `" + v.text + "`, expected u32" + jr::at(v.end));
  }
  return static_cast<uint32_t>(n);
}

Result<std::vector<std::string>> texts_of(const jr::Value& v) {
  if (v.kind != jr::Value::Kind::Array) return fail(jr::invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.items.size());
  // The first element that is not a string fails the whole list.
  for (const jr::Value& item : v.items) out.push_back(QUIBA_TRY(text_of(item)));
  return out;
}

Result<IOSlot> slot_of(const jr::Value& v) {
  if (v.kind != jr::Value::Kind::Object) return fail(jr::invalid_type(v, "struct IOSlot"));
  const auto f = QUIBA_TRY(jr::record_fields(v, {"key", "format", "multiple"}));
  IOSlot slot;
  // Only key must be present; format and multiple keep their defaults (empty and false) when
  // absent.
  if (!f[0]) return jr::missing_field(v, "key");
  slot.key = QUIBA_TRY(text_of(*f[0]));
  if (f[1]) slot.format = QUIBA_TRY(text_of(*f[1]));
  if (f[2]) slot.multiple = QUIBA_TRY(flag_of(*f[2]));
  return slot;
}

Result<std::vector<IOSlot>> slots_of(const jr::Value& v) {
  if (v.kind != jr::Value::Kind::Array) return fail(jr::invalid_type(v, "a sequence"));
  std::vector<IOSlot> out;
  out.reserve(v.items.size());
  for (const jr::Value& item : v.items) out.push_back(QUIBA_TRY(slot_of(item)));
  return out;
}

// The manifest record as the JSON text gives it, before validation.
Result<Manifest> read_manifest(std::string_view text) {
  const jr::Value doc = QUIBA_TRY(jr::parse(text));
  if (doc.kind != jr::Value::Kind::Object) return fail(jr::invalid_type(doc, "struct Manifest"));
  // The enumerators index f, so their order must match the names passed to record_fields below.
  enum Field { kName, kVersion, kDisplay, kDescription, kAuthor, kHomepage, kCommand, kArgs, kInputs, kOutputs,
               kTimeout, kExclusive, kEngineMin };
  const auto f = QUIBA_TRY(jr::record_fields(
      doc, {"name", "version", "displayName", "description", "author", "homepage", "command", "args", "inputs",
            "outputs", "timeoutSec", "exclusive", "engineMinVersion"}));
  // Only these six must be present; the others keep empty strings, 0 or false.
  for (const auto& [field, key] : {std::pair{kName, "name"}, {kVersion, "version"}, {kCommand, "command"},
                                  {kArgs, "args"}, {kInputs, "inputs"}, {kOutputs, "outputs"}})
    if (!f[field]) return jr::missing_field(doc, key);
  Manifest m;
  const std::pair<Field, std::string*> texts[] = {{kName, &m.name},         {kVersion, &m.version},
                                                  {kDisplay, &m.display_name}, {kDescription, &m.description},
                                                  {kAuthor, &m.author},       {kHomepage, &m.homepage},
                                                  {kCommand, &m.command},     {kEngineMin, &m.engine_min_version}};
  for (const auto& [field, out] : texts)
    if (f[field]) *out = QUIBA_TRY(text_of(*f[field]));
  // These dereferences rely on the presence check above for args, inputs and outputs.
  m.args = QUIBA_TRY(texts_of(*f[kArgs]));
  m.inputs = QUIBA_TRY(slots_of(*f[kInputs]));
  m.outputs = QUIBA_TRY(slots_of(*f[kOutputs]));
  if (f[kTimeout]) m.timeout_sec = QUIBA_TRY(u32_of(*f[kTimeout]));
  if (f[kExclusive]) m.exclusive = QUIBA_TRY(flag_of(*f[kExclusive]));
  return m;
}

}  // namespace

// The empty default format does not count as JSON.
bool IOSlot::is_json() const { return ascii_lower(format) == "json"; }

Status IOSlot::validate(const IOSlot& slot, std::string_view list, std::size_t index) {
  const std::string at = std::string(list) + "[" + std::to_string(index) + "]: ";
  if (slot.key.empty()) return fail(at + "key is required");
  if (!std::all_of(slot.key.begin(), slot.key.end(), is_key_char))
    return fail(at + "key " + debug_quote(slot.key) + " must match [A-Z0-9_]");
  // Checked in lower case, so "PNG" and "Jpeg" pass, while the slot keeps its own spelling.
  const std::string format = ascii_lower(slot.format);
  if (!format.empty()) {
    static constexpr std::string_view kFormats[] = {"png", "jpg", "jpeg", "gif", "webp", "json"};
    if (std::find(std::begin(kFormats), std::end(kFormats), format) == std::end(kFormats))
      return fail(at + "unsupported format " + debug_quote(format));
  }
  // These two rules apply only when list is exactly "inputs" or "outputs".
  if (format == "json" && list == "inputs") return fail(at + "json format is not allowed on inputs");
  if (slot.multiple && list == "outputs") return fail(at + "multiple=true is not supported on outputs in v1");
  return {};
}

bool is_absolute_command(std::string_view c) {
  if (!c.empty() && (c[0] == '/' || c[0] == '\\')) return true;
  // For "C:\tool", c[0] is a letter, c[1] is ':' and c[2] is '\\', so it counts as absolute; "C:"
  // and "C:tool" do not.
  const bool letter = c.size() > 2 && ((c[0] >= 'a' && c[0] <= 'z') || (c[0] >= 'A' && c[0] <= 'Z'));
  return letter && c[1] == ':' && (c[2] == '/' || c[2] == '\\');
}

Status Manifest::validate(const Manifest& m) {
  if (m.name.empty()) return fail("name is required");
  if (!std::all_of(m.name.begin(), m.name.end(), is_lower_name_char))
    return fail("name " + debug_quote(m.name) + " contains illegal characters (only [a-z0-9_-] allowed)");
  if (m.version.empty()) return fail("version is required");
  if (m.command.empty()) return fail("command is required");
  // Any ".." substring in a relative command is refused, even inside a name such as "a..b";
  // absolute commands skip this check.
  if (!is_absolute_command(m.command) && m.command.find("..") != std::string::npos)
    return fail("command must not escape the tool dir (no '..' segments in relative paths)");
  if (m.inputs.empty()) return fail("at least one input slot is required");
  if (m.outputs.empty()) return fail("at least one output slot is required");
  // Slots are checked in order after the list sizes, so only the first bad slot's message is
  // returned.
  for (std::size_t i = 0; i < m.inputs.size(); ++i) QUIBA_TRY_STATUS(IOSlot::validate(m.inputs[i], "inputs", i));
  for (std::size_t i = 0; i < m.outputs.size(); ++i) QUIBA_TRY_STATUS(IOSlot::validate(m.outputs[i], "outputs", i));
  return {};
}

Result<Manifest> parse_manifest(std::string_view text) {
  // Written by hand, perhaps by an editor that marks its encoding first.
  Result<Manifest> read = read_manifest(without_byte_order_mark(text));
  if (!read.ok()) return fail(std::string(kParseError) + read.error());
  if (Status v = Manifest::validate(*read); !v.ok()) return fail(std::string(kInvalid) + v.error());
  return read;
}

Result<std::map<std::string, Manifest>> parse_manifest_set(const std::vector<std::string>& texts) {
  std::map<std::string, Manifest> set;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    Result<Manifest> m = parse_manifest(texts[i]);
    if (!m.ok()) return fail("manifest #" + std::to_string(i) + ": " + m.error());
    std::string name = m->name;
    // A later manifest of the same name replaces an earlier one. The name is copied first because
    // m is moved from in the same call.
    set.insert_or_assign(std::move(name), std::move(m).value());
  }
  return set;
}

}  // namespace quiba::tools
