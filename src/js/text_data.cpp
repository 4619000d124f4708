#include "js/text_data.h"

#include <cmath>
#include <map>
#include <span>

#include "base/json.h"
#include "base/saturate.h"
#include "base/utf8.h"
#include "js/buffers.h"
#include "js/io_gate.h"

namespace js::text_data {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Message pieces; the variable parts go between them.
constexpr std::string_view kInputNotUtf8[] = {"input ", " is not valid UTF-8: "};
constexpr std::string_view kDepthExceeded[] = {"nesting of ", " levels or more at line ", " column "};
constexpr const char* kInvalidOpts = "parseCSV: invalid opts: ";
constexpr const char* kCsvHeader = "parseCSV header: ";
constexpr const char* kCsvRow = "parseCSV row: ";
constexpr std::string_view kCsvNotUtf8[] = {"record ", " field ", " is not valid UTF-8: "};

// pieces[0] values[0] pieces[1] values[1] ...
std::string interleave(std::span<const std::string_view> pieces, std::initializer_list<std::string_view> values) {
  std::string out;
  auto v = values.begin();
  for (const std::string_view p : pieces) {
    out += p;
    if (v != values.end()) out += *v++;
  }
  return out;
}

Result<std::string> text_ok(std::string_view text) {
  return Result<std::string>(std::in_place_index<0>, std::string(text));
}

template <class T>
Result<T> fail(std::string message) {
  return Result<T>(std::in_place_index<1>, std::move(message));
}

// The reader's own message without the library's "[json.exception...] " tag.
std::string reader_message(const std::exception& e) {
  std::string m = e.what();
  if (m.rfind("[json.exception.", 0) == 0) {
    const std::size_t close = m.find("] ");
    if (close != std::string::npos) m.erase(0, close + 2);
  }
  return m;
}

// Refuses deep nesting before the reader builds anything (brackets outside
// strings), so a hostile text never reaches a recursive destructor.
std::optional<std::string> depth_error(std::string_view text) {
  int depth = 0;
  bool in_string = false, escaped = false;
  std::size_t line = 1, column = 0;
  for (const char c : text) {
    if (c == '\n') {
      ++line;
      column = 0;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++column;  // columns count characters
    }
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth >= kJsonDepthLimit)
        return interleave(kDepthExceeded, {std::to_string(kJsonDepthLimit), std::to_string(line), std::to_string(column)});
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return std::nullopt;
}

void write_compact(std::string& out, const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded: out += "null"; break;
    case T::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case T::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
    case T::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
    case T::number_float: {
      // A number too large for a double (1e400) has no decimal text; it is
      // written as JSON.stringify writes a non-finite number.
      const double d = v.get<double>();
      if (std::isfinite(d)) quiba::append_json_num(out, d);
      else out += "null";
      break;
    }
    case T::string: quiba::append_json_quote(out, v.get_ref<const std::string&>()); break;
    case T::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        write_compact(out, e);
      }
      out += ']';
      break;
    }
    case T::object: {
      // The library's object map is ordered by std::string, which compares bytes.
      out += '{';
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out += ',';
        first = false;
        quiba::append_json_quote(out, k);
        out += ':';
        write_compact(out, e);
      }
      out += '}';
      break;
    }
    case T::binary: out += "null"; break;
  }
}

bool is_csv_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_csv_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_csv_space(s.back())) s.remove_suffix(1);
  return s;
}

// The text after removing the first `skip` lines (line feed ends a line, one
// carriage return before it is dropped, a final line feed opens no line).
std::string skip_lines(std::string_view text, std::size_t skip) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool has_lf = end != std::string_view::npos;
    if (!has_lf) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (has_lf && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  std::string out;
  for (std::size_t i = skip; i < lines.size(); ++i) {
    if (i > skip) out += '\n';
    out += lines[i];
  }
  return out;
}

// Splits CSV text into records of fields. Quotes open a quoted field only at
// the start of a field; inside one, a doubled quote stands for a quote. A
// record ends at LF, CR or CRLF; lines holding nothing are no records.
class CsvReader {
 public:
  CsvReader(std::string_view text, const CsvOptions& o) : t_(text), o_(o) {}

  // False when the text is used up.
  bool next(std::vector<std::string>& fields) {
    fields.clear();
    while (pos_ < t_.size()) {
      const char c = t_[pos_];
      if (c == '\n' || c == '\r') {  // an empty line
        skip_line_end();
        continue;
      }
      if (o_.comment && c == *o_.comment) {
        while (pos_ < t_.size() && t_[pos_] != '\n' && t_[pos_] != '\r') ++pos_;
        skip_line_end();
        continue;
      }
      read_record(fields);
      ++record_;
      return true;
    }
    return false;
  }
  std::size_t record_number() const { return record_; }

 private:
  void skip_line_end() {
    if (pos_ < t_.size() && t_[pos_] == '\r') ++pos_;
    if (pos_ < t_.size() && t_[pos_] == '\n') ++pos_;
  }

  void read_record(std::vector<std::string>& fields) {
    std::string field;
    bool quoted = false;      // inside quotes
    while (pos_ < t_.size()) {
      const char c = t_[pos_];
      if (quoted) {
        if (c == '"') {
          if (pos_ + 1 < t_.size() && t_[pos_ + 1] == '"') {
            field += '"';
            pos_ += 2;
          } else {
            quoted = false;
            ++pos_;
          }
        } else {
          field += c;
          ++pos_;
        }
        continue;
      }
      if (c == o_.delimiter) {
        fields.push_back(std::move(field));
        field.clear();
        ++pos_;
        at_field_start_ = true;
        continue;
      }
      if (c == '\n' || c == '\r') {
        skip_line_end();
        break;
      }
      if (c == '"' && at_field_start_) {
        quoted = true;
      } else {
        field += c;
      }
      at_field_start_ = false;
      ++pos_;
    }
    fields.push_back(std::move(field));
    at_field_start_ = true;
  }

  std::string_view t_;
  const CsvOptions& o_;
  std::size_t pos_ = 0;
  std::size_t record_ = 0;
  bool at_field_start_ = true;
};

// Trims and checks the fields of one record.
std::optional<std::string> finish_record(std::vector<std::string>& fields, const CsvOptions& o,
                                         std::size_t record) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (o.trim) fields[i] = std::string(trim_ascii(fields[i]));
    // A one-byte separator can cut a multi-byte character apart.
    if (auto e = quiba::check_utf8(fields[i]); !e.ok())
      return interleave(kCsvNotUtf8, {std::to_string(record), std::to_string(i), e.error()});
  }
  return std::nullopt;
}

}  // namespace

std::string_view strip_utf8_bom(std::string_view text) {
  while (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  return text;
}

Result<std::string> resolve_text_input(std::string_view key) {
  if (std::string e = io_gate::check_path(key); !e.empty()) return fail<std::string>(std::move(e));
  if (auto t = buffers::get_text_input(key)) return text_ok(strip_utf8_bom(*t));
  if (auto file = buffers::input_file_bytes(key)) {
    const std::string_view bytes(reinterpret_cast<const char*>(file->data()), file->size());
    if (auto e = quiba::check_utf8(bytes); !e.ok()) return fail<std::string>(interleave(kInputNotUtf8, {key, e.error()}));
    return text_ok(strip_utf8_bom(bytes));
  }
  io_gate::TextOutcome r = io_gate::read_string(key);
  if (!r.ok()) return fail<std::string>(std::move(r.error));
  return text_ok(strip_utf8_bom(r.text));
}

Result<nlohmann::json> parse_json_strict(std::string_view text) {
  if (auto e = depth_error(text)) return fail<nlohmann::json>(std::move(*e));
  try {
    return nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/true,
                                 /*ignore_comments=*/false);
  } catch (const std::exception& e) {
    return fail<nlohmann::json>(reader_message(e));
  }
}

std::string to_compact_json(const nlohmann::json& value) {
  std::string out;
  write_compact(out, value);
  return out;
}

Result<CsvOptions> csv_options_from_json(std::string_view opts_json) {
  CsvOptions o;
  if (opts_json.empty()) return o;
  auto parsed = parse_json_strict(opts_json);
  if (parsed.index() == 1) return fail<CsvOptions>(kInvalidOpts + std::get<1>(parsed));
  const nlohmann::json& j = std::get<0>(parsed);
  if (!j.is_object()) return o;
  if (auto it = j.find("header"); it != j.end() && it->is_boolean()) o.header = it->get<bool>();
  if (auto it = j.find("delimiter"); it != j.end() && it->is_string()) {
    const std::string& d = it->get_ref<const std::string&>();
    if (d == "\\t") o.delimiter = '\t';
    else if (!d.empty()) o.delimiter = d.front();
  }
  if (auto it = j.find("comment"); it != j.end() && it->is_string()) {
    const std::string& c = it->get_ref<const std::string&>();
    if (!c.empty()) o.comment = c.front();
  }
  if (auto it = j.find("trim"); it != j.end() && it->is_boolean()) o.trim = it->get<bool>();
  if (auto it = j.find("skip"); it != j.end() && it->is_number()) {
    if (it->is_number_unsigned()) {
      o.skip = static_cast<std::size_t>(it->get<std::uint64_t>());
    } else if (it->is_number_float()) {
      // Only whole non-negative numbers skip (JSON text may write 2 as 2.0).
      const double d = it->get<double>();
      if (d >= 0 && std::floor(d) == d) o.skip = quiba::sat_cast<std::size_t>(d);
    }
  }
  return o;
}

Result<std::string> csv_rows_json(std::string_view text, const CsvOptions& options) {
  std::string skipped;
  if (options.skip > 0) {
    skipped = skip_lines(text, options.skip);
    text = skipped;
  }
  CsvReader reader(text, options);
  std::vector<std::string> fields;
  std::string out = "[";
  bool first = true;
  const auto begin_row = [&] {
    if (!first) out += ',';
    first = false;
  };
  if (options.header) {
    std::vector<std::string> names;
    if (reader.next(names)) {
      if (auto e = finish_record(names, options, reader.record_number()))
        return fail<std::string>(kCsvHeader + *e);
    }
    while (reader.next(fields)) {
      if (auto e = finish_record(fields, options, reader.record_number())) return fail<std::string>(kCsvRow + *e);
      std::map<std::string, std::string> row;  // byte order of the keys
      for (std::size_t i = 0; i < fields.size(); ++i) {
        std::string key = i < names.size() ? names[i] : "_" + std::to_string(i);
        row.insert_or_assign(std::move(key), std::move(fields[i]));
      }
      begin_row();
      out += '{';
      bool first_key = true;
      for (const auto& [k, v] : row) {
        if (!first_key) out += ',';
        first_key = false;
        quiba::append_json_quote(out, k);
        out += ':';
        quiba::append_json_quote(out, v);
      }
      out += '}';
    }
  } else {
    while (reader.next(fields)) {
      if (auto e = finish_record(fields, options, reader.record_number())) return fail<std::string>(kCsvRow + *e);
      begin_row();
      out += '[';
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ',';
        quiba::append_json_quote(out, fields[i]);
      }
      out += ']';
    }
  }
  out += ']';
  return Result<std::string>(std::in_place_index<0>, std::move(out));
}

}  // namespace js::text_data
