#pragma once
// The `//!` header of a script: declared inputs, outputs, parameters, grids,
// the host allow-list, title and description. Parsing never fails; lines that
// are not exactly a directive are ignored.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quiba::runner::directives {

struct InputSpec {
  std::string name;
  std::string kind;  // lower case; "image" unless declared otherwise
  bool operator==(const InputSpec&) const = default;
};

struct ParamSpec {
  std::optional<double> min;
  std::optional<double> max;
  std::optional<double> step;
  std::string name;
  std::string default_value;  // exactly as written after "=", trimmed
  std::string kind;           // enum, color, number, string, boolean, multiline
  std::vector<std::string> options;
  // True when the type names the kind; false when the kind was inferred from
  // the default (no type, or a word such as "int" that names no kind).
  bool kind_declared = false;
};

struct Directives {
  std::vector<InputSpec> inputs;
  std::vector<std::string> outputs;
  std::vector<ParamSpec> params;
  std::vector<std::string> grids;
  std::vector<std::string> http_allow;
  std::string title;
  std::string description;
  std::set<std::string> implicit;  // slots added by default: "INPUT", "OUTPUT"
  bool no_image = false;
};

Directives parse(std::string_view script);

// Refuses a value the parameter does not accept, with the message.
Status validate_param_override(const ParamSpec& spec, std::string_view value);

// True for the kinds whose value a script always receives as text: a declared
// string, multiline, enum or colour parameter.
bool is_text_param(const ParamSpec& spec);

// '...' with no quote, backslash or line break inside: a plain script string.
bool is_simple_single_quoted(std::string_view text);

// The value a parameter's default stands for. For a text parameter a default
// written as a string literal ("…" as JSON writes it, or '…' without quotes,
// backslashes or line breaks inside) is the text between its quotes; any
// other default is the text as written.
std::string default_text(const ParamSpec& spec);

// Refuses a default that the same value would be refused as an override
// (a boolean default "off", an enum default that is none of its words, a
// number beyond its limits), with a message that names the directive.
Status validate_param_default(const ParamSpec& spec);

// The value of a boolean parameter's word: true, yes and 1 are true; false,
// no and 0 false; in any letter case. Nothing for any other text.
std::optional<bool> read_bool(std::string_view text);

// True exactly for the kinds loaded as text: json, text, csv, svg.
bool is_text_input_kind(std::string_view kind);

// Reads a 64-bit float: optional sign, then digits with an optional point and
// fraction (or a point and at least one digit), an optional exponent; or one of
// inf, infinity, nan in any letter case. Nothing else, no white space.
std::optional<double> read_f64(std::string_view text);

// Internal steps, exposed for tests.
std::vector<std::string> split_commas(std::string_view text);
std::optional<ParamSpec> parse_one_param(std::string_view piece);

}  // namespace quiba::runner::directives
