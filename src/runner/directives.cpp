/*
 * Reads the `//!` directive lines of a script into a Directives record of inputs, outputs,
 * parameters, grids, title, description and HTTP allow list. parse walks the lines, and
 * parse_one_param turns each PARAM piece into a ParamSpec in numbered stages. After the scan,
 * parse adds an implicit image input INPUT (unless NOIMAGE is given) and an implicit OUTPUT,
 * recording both in implicit. A value given for a parameter, either on the command line or as the
 * script's own default, goes through one shared refusal check; validate_param_override and
 * validate_param_default differ only in message wording and in unquoting the default. read_f64 and
 * read_bool are the number and boolean grammars used throughout.
 */
#include "runner/directives.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <string>

#include "base/debug_quote.h"
#include "base/json.h"
#include "base/utf8.h"
#include "runner/fill.h"

namespace quiba::runner::directives {
namespace {

// Override messages use the "--name=value" form of the command line; kDefaultRefused is used for
// script defaults.
constexpr std::string_view kEnumMessage = "--{}={} not in enum [{}]";
constexpr std::string_view kColorMessage =
    "--{}={} is not a hex colour (#rgb / #rgba / #rrggbb / #rrggbbaa)";
constexpr std::string_view kNotNumberMessage = "--{}: {} is not a number";
constexpr std::string_view kBelowMinMessage = "--{}={} below min {}";
constexpr std::string_view kAboveMaxMessage = "--{}={} above max {}";
constexpr std::string_view kNotBooleanMessage = "--{}: {} is not a boolean";
constexpr std::string_view kDefaultRefused = "//!PARAM: {} default {} {}";

// Lowers ASCII only, so UTF-8 bytes are untouched.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}


// The size check comes first and avoids lowering both strings when they cannot match.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lower_ascii(a) == lower_ascii(b);
}

// Splits on line feeds and removes one carriage return before each. A final line feed gives no
// empty last line, so "a\r\nb\n" gives "a" and "b"; an empty script gives no lines.
std::vector<std::string_view> split_lines(std::string_view script) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < script.size()) {
    const std::size_t lf = script.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(script.substr(start));
      break;
    }
    std::size_t end = lf;
    if (end > start && script[end - 1] == '\r') --end;
    lines.push_back(script.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

bool is_ident_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// A comma starts a new parameter when spaces or tabs, a name and a colon follow.
bool comma_starts_param(std::string_view s, std::size_t comma) {
  // Example: in "x: number = 1, min=0, y: string = a", the comma before " y:" starts a new
  // parameter, but the one before " min=0" does not, because an '=' rather than ':' follows the
  // name.
  std::size_t i = comma + 1;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  const std::size_t name_start = i;
  while (i < s.size() && is_ident_char(s[i])) ++i;
  return i > name_start && i < s.size() && s[i] == ':';
}

std::vector<std::string> split_params(std::string_view rest) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == ',' && comma_starts_param(rest, i)) {
      pieces.emplace_back(trim_white(rest.substr(start, i - start)));
      start = i + 1;
    }
  }
  pieces.emplace_back(trim_white(rest.substr(start)));
  // Empty pieces, such as one after a trailing comma, are dropped.
  std::erase_if(pieces, [](const std::string& p) { return p.empty(); });
  return pieces;
}

// Checks Unicode white space, not just ASCII.
bool has_white_space(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size())
    if (is_unicode_white_space(utf8_next(s, pos))) return true;
  return false;
}

std::size_t count_chars(std::string_view s) {
  std::size_t n = 0, pos = 0;
  while (pos < s.size()) {
    utf8_next(s, pos);
    ++n;
  }
  return n;
}

// Skips blank lines and directive lines. The first other line must be a "//" comment, or there is
// no title; a comment with no text is skipped. Example: "// blur.js" followed by "// Soft blur"
// gives "Soft blur".
std::string title_fallback(const std::vector<std::string_view>& lines) {
  for (std::string_view raw : lines) {
    const std::string_view line = trim_white(raw);
    if (line.empty()) continue;
    if (line.starts_with("//!")) continue;  // three or more characters by construction
    if (count_chars(line) == 1 || !line.starts_with("//")) return {};
    const std::string_view text = trim_white(line.substr(2));
    if (text.empty()) continue;
    if (has_white_space(text)) return std::string(text);
    // A single word ending in .js or .zudimg is taken as a file name and skipped; text with white
    // space is taken as the title even if it ends that way.
    if (text.ends_with(".js") || text.ends_with(".zudimg")) continue;
    return std::string(text);
  }
  return {};
}

// The step is one unit of the last non-zero decimal place. Examples: "0.25" gives 0.01, "1.50"
// gives 0.1, and "3" or "2.0" gives 1.
double default_step(std::string_view default_value) {
  const std::size_t dot = default_value.find('.');
  if (dot == std::string_view::npos) return 1.0;
  std::string_view frac = default_value.substr(dot + 1);
  while (!frac.empty() && frac.back() == '0') frac.remove_suffix(1);
  if (frac.empty()) return 1.0;
  const std::size_t n = frac.size();
  // Dividing by an exactly built power of ten avoids rounding error in pow; above 10^22, powers of
  // ten are no longer exact in a double.
  if (n <= 22) {
    double p = 1.0;
    for (std::size_t k = 0; k < n; ++k) p *= 10.0;  // exact up to 10^22
    return 1.0 / p;
  }
  return std::pow(10.0, -static_cast<double>(n));
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

// Accepts an optional sign; digits with an optional fraction, needing at least one digit in all;
// an optional exponent, which needs digits; or inf, infinity and nan in any case. Surrounding
// white space, hex forms and empty text are refused. For example, ".5" and "5." are read, while
// "." and "1e" are not.
std::optional<double> read_f64(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::string_view body = text.substr(i);
  if (equals_ignore_ascii_case(body, "inf") || equals_ignore_ascii_case(body, "infinity")) {
    return text[0] == '-' ? -HUGE_VAL : HUGE_VAL;
  }
  // The sign of "nan" is ignored.
  if (equals_ignore_ascii_case(body, "nan")) return std::nan("");
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++int_digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  // Any trailing character refuses the whole text.
  if (i != text.size()) return std::nullopt;
  // The grammar above is a subset of what strtod reads in the C locale.
  const std::string copy(text);
  // strtod needs a terminated string, so the view is copied first.
  return std::strtod(copy.c_str(), nullptr);
}

// Trims each piece and drops empty ones, so " a, ,b " gives "a" and "b".
std::vector<std::string> split_commas(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece =
        trim_white(text.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                      : comma - start));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// Example: "speed: number = 1.5, min=0, max=10" gives name speed, declared kind number, default
// "1.5", min 0 and max 10. A piece with no '=' gives nothing and is dropped by parse.
std::optional<ParamSpec> parse_one_param(std::string_view piece) {
  // P2: declaration and constraint list.
  std::string_view decl = piece, constraints;
  // Constraints start at the first comma after the '=', so a comma inside a default value ends it.
  // For example, "s: string = a,b" gives default "a", and "b" is ignored because it has no '='.
  const std::size_t eq = piece.find('=');
  if (eq != std::string_view::npos) {
    const std::size_t comma = piece.find(',', eq);
    if (comma != std::string_view::npos) {
      decl = piece.substr(0, comma);
      constraints = piece.substr(comma + 1);
    }
  }
  // P3: name, type, default.
  const std::size_t deq = decl.find('=');
  // Everything before this '=' is the head (name and type); everything after it is the default.
  if (deq == std::string_view::npos) return std::nullopt;
  ParamSpec spec;
  spec.default_value = std::string(trim_white(decl.substr(deq + 1)));
  const std::string_view head = decl.substr(0, deq);
  std::string_view type;
  const std::size_t colon = head.find(':');
  if (colon != std::string_view::npos) {
    spec.name = std::string(trim_white(head.substr(0, colon)));
    type = trim_white(head.substr(colon + 1));
  } else {
    spec.name = std::string(trim_white(head));
  }
  if (spec.name.empty()) return std::nullopt;
  // P4: enum with options.
  const std::size_t paren = type.find('(');
  // Needs "enum" (any case) followed by a list in parentheses at the end of the type. Example:
  // "enum(fast | slow|)" gives options fast and slow. An empty list leaves the kind unset, so it
  // falls through to the later stages.
  if (paren != std::string_view::npos && type.ends_with(")") &&
      lower_ascii(trim_white(type.substr(0, paren))) == "enum") {
    const std::string_view inner = type.substr(paren + 1, type.size() - 1 - (paren + 1));
    std::size_t start = 0;
    while (true) {
      const std::size_t bar = inner.find('|', start);
      const std::string_view opt = trim_white(
          inner.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
      if (!opt.empty()) spec.options.emplace_back(opt);
      if (bar == std::string_view::npos) break;
      start = bar + 1;
    }
    if (!spec.options.empty()) spec.kind = "enum";
  }
  // Set only for an explicit enum or a named kind; an inferred kind leaves it false, which
  // is_text_param depends on.
  spec.kind_declared = !spec.kind.empty();
  // P5: named kinds.
  if (spec.kind.empty()) {
    const std::string t = lower_ascii(type);
    // Type names match in any case; an unknown type name is ignored, and the kind is inferred from
    // the default.
    if (t == "color" || t == "number" || t == "string" || t == "boolean" || t == "multiline") {
      spec.kind = t;
      spec.kind_declared = true;
    }
  }
  // P6: inferred kind.
  if (spec.kind.empty()) {
    // Only lower-case "true" or "false" infer a boolean. Anything read_f64 accepts, "nan" and
    // "inf" included, infers a number; everything else is a string.
    if (spec.default_value == "true" || spec.default_value == "false")
      spec.kind = "boolean";
    else if (read_f64(spec.default_value))
      spec.kind = "number";
    else
      spec.kind = "string";
  }
  // P7: constraints.
  std::size_t start = 0;
  // Only min, max and step with a numeric value are kept; other items are ignored, and a later
  // duplicate overwrites an earlier one.
  while (!constraints.empty()) {
    const std::size_t comma = constraints.find(',', start);
    const std::string_view item = trim_white(constraints.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    const std::size_t ieq = item.find('=');
    if (ieq != std::string_view::npos) {
      const std::string_view key = trim_white(item.substr(0, ieq));
      const auto value = read_f64(trim_white(item.substr(ieq + 1)));
      if (value) {
        if (key == "min") spec.min = value;
        else if (key == "max") spec.max = value;
        else if (key == "step") spec.step = value;
      }
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // P8: default step of numbers.
  if (spec.kind == "number" && !spec.step) spec.step = default_step(spec.default_value);
  return spec;
}

// White space may come before "//!". Directive names are case-sensitive and matched as prefixes,
// and lines without "//!" are skipped.
Directives parse(std::string_view script) {
  static constexpr std::string_view kInput = "//!INPUT:", kOutput = "//!OUTPUT:",
                                    kParam = "//!PARAM:", kGrid = "//!GRID:",
                                    kNoImage = "//!NOIMAGE", kTitle = "//!TITLE:",
                                    kDesc = "//!DESC:", kHttpAllow = "//!HTTP_ALLOW:";
  Directives d;
  const auto lines = split_lines(script);
  for (std::string_view raw : lines) {
    const std::string_view line = trim_white_start(raw);
    if (!line.starts_with("//!")) continue;
    if (line.starts_with(kInput)) {
      for (const std::string& piece : split_commas(line.substr(kInput.size()))) {
        InputSpec in;
        // Each piece is "name" or "name:kind", with the kind lowered. A missing or empty kind
        // means image, so "src, data:JSON" gives src as image and data as json.
        const std::size_t colon = piece.find(':');
        if (colon != std::string::npos) {
          in.name = std::string(trim_white(std::string_view(piece).substr(0, colon)));
          in.kind = lower_ascii(trim_white(std::string_view(piece).substr(colon + 1)));
          if (in.kind.empty()) in.kind = "image";
        } else {
          in.name = piece;
          in.kind = "image";
        }
        d.inputs.push_back(std::move(in));
      }
    } else if (line.starts_with(kOutput)) {
      for (std::string& piece : split_commas(line.substr(kOutput.size())))
        d.outputs.push_back(std::move(piece));
    } else if (line.starts_with(kParam)) {
      for (const std::string& piece : split_params(line.substr(kParam.size())))
        if (auto spec = parse_one_param(piece)) d.params.push_back(std::move(*spec));
    } else if (line.starts_with(kGrid)) {
      const std::string_view rest = line.substr(kGrid.size());
      // Only the name before the first colon is kept; a GRID line without a colon, or with an
      // empty name, is ignored.
      const std::size_t colon = rest.find(':');
      if (colon != std::string_view::npos) {
        const std::string_view name = trim_white(rest.substr(0, colon));
        if (!name.empty()) d.grids.emplace_back(name);
      }
    } else if (line.starts_with(kNoImage)) {
      d.no_image = true;
    } else if (line.starts_with(kTitle)) {
      // The first TITLE wins; DESC lines are joined with line feeds in script order.
      if (d.title.empty()) d.title = std::string(trim_white(line.substr(kTitle.size())));
    } else if (line.starts_with(kDesc)) {
      if (!d.description.empty()) d.description += '\n';
      d.description += trim_white(line.substr(kDesc.size()));
    } else if (line.starts_with(kHttpAllow)) {
      for (std::string& piece : split_commas(line.substr(kHttpAllow.size())))
        d.http_allow.push_back(std::move(piece));
    }
  }
  // The fallback title is used only when no TITLE directive gave non-empty text.
  if (d.title.empty()) d.title = title_fallback(lines);
  // The implicit names are recorded so callers can tell them from declared ones.
  if (d.inputs.empty() && !d.no_image) {
    d.inputs.push_back({"INPUT", "image"});
    d.implicit.insert("INPUT");
  }
  if (d.outputs.empty()) {
    d.outputs.push_back("OUTPUT");
    d.implicit.insert("OUTPUT");
  }
  return d;
}

namespace {

// Why a value is not one the parameter accepts.
enum class Refusal { NotInEnum, NotColor, NotNumber, BelowMin, AboveMax, NotBoolean };

// Kinds string and multiline, and any unrecognised kind, accept every value.
std::optional<Refusal> refusal(const ParamSpec& spec, std::string_view value) {
  if (spec.kind == "enum") {
    // Enum options match exactly and are case-sensitive.
    for (const std::string& o : spec.options)
      if (o == value) return std::nullopt;
    return Refusal::NotInEnum;
  }
  if (spec.kind == "color") {
    // An optional '#' followed by 3, 4, 6 or 8 hex digits: "#0f8" passes, "#12345" and "#" are
    // refused.
    std::string_view hex = value;
    if (hex.starts_with("#")) hex.remove_prefix(1);
    const std::size_t n = hex.size();
    bool ok = n == 3 || n == 4 || n == 6 || n == 8;
    for (char c : hex) ok = ok && is_hex_digit(c);
    if (ok) return std::nullopt;
    return Refusal::NotColor;
  }
  if (spec.kind == "number") {
    const auto v = read_f64(value);
    // NaN compares false with every limit, so it would pass any range.
    if (!v || (std::isnan(*v) && (spec.min || spec.max))) return Refusal::NotNumber;
    // Infinity is compared like any number, so "inf" with max 10 is refused as above max.
    if (spec.min && *v < *spec.min) return Refusal::BelowMin;
    if (spec.max && *v > *spec.max) return Refusal::AboveMax;
    return std::nullopt;
  }
  if (spec.kind == "boolean") {
    if (read_bool(value)) return std::nullopt;
    return Refusal::NotBoolean;
  }
  return std::nullopt;
}

// Options are joined with '|', the same form as the enum directive.
std::string joined_options(const ParamSpec& spec) {
  std::string joined;
  for (std::size_t i = 0; i < spec.options.size(); ++i) {
    if (i) joined += '|';
    joined += spec.options[i];
  }
  return joined;
}

}  // namespace

// The value is checked as typed, with no unquoting.
Status validate_param_override(const ParamSpec& spec, std::string_view value) {
  const std::optional<Refusal> r = refusal(spec, value);
  if (!r) return {};
  switch (*r) {
    case Refusal::NotInEnum: return fail(fill(kEnumMessage, {spec.name, value, joined_options(spec)}));
    case Refusal::NotColor: return fail(fill(kColorMessage, {spec.name, value}));
    case Refusal::NotNumber: return fail(fill(kNotNumberMessage, {spec.name, value}));
    case Refusal::BelowMin: return fail(fill(kBelowMinMessage, {spec.name, value, num_text(*spec.min)}));
    case Refusal::AboveMax: return fail(fill(kAboveMaxMessage, {spec.name, value, num_text(*spec.max)}));
    case Refusal::NotBoolean: return fail(fill(kNotBooleanMessage, {spec.name, value}));
  }
  return {};
}

// Only declared kinds count: a string kind inferred from the default is not text, so its default
// keeps any quotes it has.
bool is_text_param(const ParamSpec& spec) {
  return spec.kind_declared &&
         (spec.kind == "string" || spec.kind == "multiline" || spec.kind == "enum" || spec.kind == "color");
}

// True for text in single quotes with no inner quote, backslash or line break (including U+2028
// and U+2029). 'dark mode' qualifies; 'it\'s' does not.
bool is_simple_single_quoted(std::string_view t) {
  if (t.size() < 2 || t.front() != '\'' || t.back() != '\'') return false;
  const std::string_view inner = t.substr(1, t.size() - 2);
  std::size_t pos = 0;
  while (pos < inner.size()) {
    const char32_t c = utf8_next(inner, pos);
    if (c == U'\'' || c == U'\\' || c == U'\n' || c == U'\r' || c == 0x2028 || c == 0x2029) return false;
  }
  return true;
}

// A double-quoted default is read as a JSON string, so escapes are decoded. When that parse fails,
// the raw text is kept, quotes included.
std::string default_text(const ParamSpec& spec) {
  const std::string_view t = trim_white(spec.default_value);
  if (!is_text_param(spec)) return std::string(t);
  if (is_simple_single_quoted(t)) return std::string(t.substr(1, t.size() - 2));
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
    const nlohmann::json j = nlohmann::json::parse(t, nullptr, /*allow_exceptions=*/false);
    if (j.is_string()) return j.get<std::string>();
  }
  return std::string(t);
}

// Checks the unquoted default. For example, "mode: enum(a|b) = 'c'" is refused with message text
// that quotes the value c.
Status validate_param_default(const ParamSpec& spec) {
  const std::string value = default_text(spec);
  const std::optional<Refusal> r = refusal(spec, value);
  if (!r) return {};
  std::string why;
  switch (*r) {
    case Refusal::NotInEnum: why = "is not in enum [" + joined_options(spec) + "]"; break;
    case Refusal::NotColor: why = "is not a hex colour (#rgb / #rgba / #rrggbb / #rrggbbaa)"; break;
    case Refusal::NotNumber: why = "is not a number"; break;
    case Refusal::BelowMin: why = "is below min " + num_text(*spec.min); break;
    case Refusal::AboveMax: why = "is above max " + num_text(*spec.max); break;
    case Refusal::NotBoolean: why = "is not a boolean (0, 1, no, yes, true or false)"; break;
  }
  return fail(fill(kDefaultRefused, {spec.name, debug_quote(value), why}));
}

// Case-insensitive, so "YES" reads as true; any other text, including empty text, gives nothing.
std::optional<bool> read_bool(std::string_view text) {
  const std::string v = lower_ascii(text);
  if (v == "1" || v == "yes" || v == "true") return true;
  if (v == "0" || v == "no" || v == "false") return false;
  return std::nullopt;
}

// Matches the lower-cased kinds that parse stores for inputs.
bool is_text_input_kind(std::string_view kind) {
  return kind == "json" || kind == "text" || kind == "csv" || kind == "svg";
}

}  // namespace quiba::runner::directives
