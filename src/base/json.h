#pragma once
// The JSON writers every hand-built result of the system goes through. Each
// rule has exactly one implementation here; nobody formats a JSON number or
// string literal by hand elsewhere.
#include <string>
#include <string_view>

namespace quiba {

// A 64-bit float as a JSON value: finite values in plain decimal notation with
// the fewest digits that read back to the same double, never in exponent form
// (1e21 is a 1 and 21 zeros, negative zero is "-0", 3.0 is "3"); +inf becomes
// the JSON string "Infinity", -inf "-Infinity" (quotes included), NaN null.
std::string json_num(double x);
void append_json_num(std::string& out, double x);

// The same for a 32-bit float: the fewest digits that read back to the same
// float (0.1f is "0.1", not its double expansion); same special values.
std::string json_num_f32(float x);
void append_json_num_f32(std::string& out, float x);

// A double as plain text for messages and results outside JSON: the
// json_num digits for finite values, "NaN", "inf" and "-inf" otherwise.
std::string num_text(double x);

// A double as a script prints it (String(x)): the fewest digits that read
// back to the same double, in plain notation from 1e-6 up to below 1e21 and
// as "1.5e+38" or "1e-7" beyond; "0" for both zeros, "NaN", "Infinity" and
// "-Infinity". Messages that quote a number a script gave use it.
std::string script_num_text(double x);

// String literal for results, events and generated script headers: tab, line
// feed and carriage return as \t \n \r, double quote and backslash escaped,
// every other character below U+0020 as \u00xx (lower-case hex), everything
// else (DEL and non-ASCII included) copied unchanged as UTF-8.
std::string json_quote(std::string_view text);
void append_json_quote(std::string& out, std::string_view text);

// The same writer under the name the data-reading results use.
inline std::string json_quote_str(std::string_view text) { return json_quote(text); }

// String literal for the natives' JSON results: like json_quote, but only the
// line feed has a short form; tab, carriage return and every other character
// below U+0020 are written as \u00xx (lower-case hex).
std::string json_str(std::string_view text);
void append_json_str(std::string& out, std::string_view text);

// String literal for the provenance files and the signed claim bytes: like
// json_quote, with backspace and form feed also as \b and \f.
void append_json_quote_all_short(std::string& out, std::string_view text);

// {"error":"..."}: the message with every double quote replaced by a single
// quote, then written with json_str, so the result always parses.
std::string err_json(std::string_view message);

}  // namespace quiba
