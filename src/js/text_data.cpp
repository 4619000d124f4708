#include "js/text_data.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "base/json.h"
#include "base/saturate.h"
#include "base/utf8.h"
#include "js/buffers.h"
#include "js/io_gate.h"

namespace js::text_data {
namespace {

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

// The compact writer behind compact_json, fed by the reader's events. Values
// are written where they come; an object's members are written in their
// order with their keys and, only when the keys are not already ascending
// and unique, rewritten once at the object's end in key order with the last
// of equal keys kept.
class CompactWriter {
 public:
  using json = nlohmann::json;
  explicit CompactWriter(std::size_t limit) : limit_(limit) {}

  bool null() { return scalar("null"); }
  bool boolean(bool v) { return scalar(v ? "true" : "false"); }
  bool number_integer(json::number_integer_t v) { return scalar(std::to_string(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return scalar(std::to_string(v)); }
  bool number_float(json::number_float_t v, const json::string_t&) {
    begin_value();
    // The reader refuses numbers beyond the double range; a non-finite one
    // would be written as JSON.stringify writes it.
    if (std::isfinite(v)) quiba::append_json_num(out_, v);
    else out_ += "null";
    return end_value();
  }
  bool string(json::string_t& v) {
    if (!room_for(v)) return false;
    begin_value();
    quiba::append_json_quote(out_, v);
    return end_value();
  }
  bool binary(json::binary_t&) { return scalar("null"); }
  bool start_object(std::size_t) {
    begin_value();
    frames_.push_back(Frame{true, out_.size(), 0, {}});
    out_ += '{';
    return fits();
  }
  bool key(json::string_t& k) {
    if (!room_for(k)) return false;
    Frame& f = frames_.back();
    if (f.count++ > 0) out_ += ',';
    f.members.push_back(Member{k, out_.size(), 0});
    quiba::append_json_quote(out_, k);
    out_ += ':';
    return fits();
  }
  bool end_object() {
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    if (!f.members.empty()) f.members.back().end = out_.size();
    bool ordered = true;
    for (std::size_t i = 1; i < f.members.size() && ordered; ++i)
      ordered = f.members[i - 1].key < f.members[i].key;
    if (!ordered) reorder(f);
    out_ += '}';
    return end_value();
  }
  bool start_array(std::size_t) {
    begin_value();
    frames_.push_back(Frame{false, out_.size(), 0, {}});
    out_ += '[';
    return fits();
  }
  bool end_array() {
    frames_.pop_back();
    out_ += ']';
    return end_value();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = reader_message(e);
    return false;
  }

  bool too_large() const { return too_large_ || out_.size() > limit_; }
  const std::string& error() const { return error_; }
  std::string take() { return std::move(out_); }

 private:
  struct Member {
    std::string key;
    std::size_t begin;  // of the quoted key
    std::size_t end;    // after the value
  };
  struct Frame {
    bool object;
    std::size_t start;  // of the bracket
    std::size_t count;  // members or elements so far
    std::vector<Member> members;
  };

  void begin_value() {
    if (frames_.empty()) return;
    Frame& f = frames_.back();
    if (f.object) return;  // the key wrote the separator
    if (f.count++ > 0) out_ += ',';
  }
  bool end_value() {
    if (!frames_.empty() && frames_.back().object) {
      std::vector<Member>& m = frames_.back().members;
      if (!m.empty()) m.back().end = out_.size();
    }
    return fits();
  }
  bool scalar(std::string_view text) {
    begin_value();
    out_ += text;
    return end_value();
  }
  // While objects are open their repeated keys are still written, so the
  // text may pass the limit for a while: it is refused at twice the limit,
  // and held to the limit itself once it is whole (see finished).
  bool fits() {
    if (out_.size() <= limit_ || out_.size() - limit_ <= limit_) return true;
    too_large_ = true;
    return false;
  }
  // Whether a text can still be written: a long one is refused before it
  // is copied.
  bool room_for(const json::string_t& text) {
    if (text.size() <= limit_ && out_.size() <= 2 * limit_ - text.size()) return true;
    too_large_ = true;
    return false;
  }

  // Rewrites the members after the object's bracket in key order, the last of
  // equal keys kept (a stable sort keeps equal keys in their order).
  void reorder(Frame& f) {
    std::vector<std::size_t> order(f.members.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return f.members[a].key < f.members[b].key; });
    std::string sorted;
    sorted.reserve(out_.size() - f.start - 1);
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i + 1 < order.size() && f.members[order[i]].key == f.members[order[i + 1]].key) continue;
      const Member& m = f.members[order[i]];
      if (!sorted.empty()) sorted += ',';
      sorted.append(out_, m.begin, m.end - m.begin);
    }
    out_.resize(f.start + 1);
    out_ += sorted;
  }

  std::size_t limit_;
  std::string out_;
  std::vector<Frame> frames_;
  std::string error_;
  bool too_large_ = false;
};

bool is_csv_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_csv_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_csv_space(s.back())) s.remove_suffix(1);
  return s;
}

// The text after removing the first `skip` lines (line feed ends a line, one
// carriage return before it is dropped, a final line feed opens no line),
// the rest joined with line feeds: one pass, one copy at most.
std::string skip_lines(std::string_view text, std::size_t skip) {
  std::string out;
  std::size_t start = 0, index = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool has_lf = end != std::string_view::npos;
    if (!has_lf) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (has_lf && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (index >= skip) {
      if (index > skip) out += '\n';
      out += line;
    }
    ++index;
    start = end + 1;
  }
  return out;
}

// One record's fields, kept flat: their bytes one after the other and where
// each ends, so a record of many short fields costs little more than its
// text (a list of strings would cost tens of bytes per field).
struct Record {
  std::string bytes;
  std::vector<std::size_t> ends;
  std::size_t size() const { return ends.size(); }
  std::string_view field(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(bytes).substr(begin, ends[i] - begin);
  }
  void clear() {
    bytes.clear();
    ends.clear();
  }
};

// Splits CSV text into records of fields. Quotes open a quoted field only at
// the start of a field; inside one, a doubled quote stands for a quote. A
// record ends at LF, CR or CRLF; lines holding nothing are no records.
class CsvReader {
 public:
  CsvReader(std::string_view text, const CsvOptions& o) : t_(text), o_(o) {}

  // False when the text is used up, or when the record would cost more than
  // `budget` bytes of result (see too_large).
  bool next(Record& fields, std::size_t budget) {
    fields.clear();
    budget_ = budget;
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
      return !too_large_;
    }
    return false;
  }
  std::size_t record_number() const { return record_; }
  // Whether the last record stopped at its budget: its fields as JSON
  // strings (two quotes and a separator each, at least) would not fit.
  bool too_large() const { return too_large_; }

 private:
  void skip_line_end() {
    if (pos_ < t_.size() && t_[pos_] == '\r') ++pos_;
    if (pos_ < t_.size() && t_[pos_] == '\n') ++pos_;
  }

  void read_record(Record& fields) {
    std::string& b = fields.bytes;
    bool quoted = false;  // inside quotes
    while (pos_ < t_.size()) {
      const char c = t_[pos_];
      if (quoted) {
        if (c == '"') {
          if (pos_ + 1 < t_.size() && t_[pos_ + 1] == '"') {
            b += '"';
            pos_ += 2;
          } else {
            quoted = false;
            ++pos_;
          }
        } else {
          b += c;
          ++pos_;
          if (!room(fields)) return;
        }
        continue;
      }
      if (c == o_.delimiter) {
        if (!end_field(fields)) return;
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
        b += c;
        if (!room(fields)) return;
      }
      at_field_start_ = false;
      ++pos_;
    }
    if (!end_field(fields)) return;
    at_field_start_ = true;
  }

  // Whether the field being read still fits the record's budget (checked
  // as it grows, so that one endless field is not kept whole first).
  bool room(const Record& fields) {
    const std::size_t begin = fields.ends.empty() ? 0 : fields.ends.back();
    if (fields.bytes.size() - begin < budget_) return true;
    if (o_.trim) return true;  // blanks may still be trimmed off; end_field decides
    too_large_ = true;
    return false;
  }

  // Ends the field being read and counts it against the record's budget;
  // false once the budget is spent.
  bool end_field(Record& fields) {
    const std::size_t begin = fields.ends.empty() ? 0 : fields.ends.back();
    std::string_view field = std::string_view(fields.bytes).substr(begin);
    if (o_.trim) field = trim_ascii(field);
    const std::size_t cost = field.size() + 3;
    if (cost > budget_) {
      too_large_ = true;
      return false;
    }
    budget_ -= cost;
    fields.ends.push_back(fields.bytes.size());
    return true;
  }

  std::string_view t_;
  const CsvOptions& o_;
  std::size_t pos_ = 0;
  std::size_t record_ = 0;
  std::size_t budget_ = 0;
  bool too_large_ = false;
  bool at_field_start_ = true;
};

// A field as it is written: trimmed when the options say so.
std::string_view field_text(const Record& r, std::size_t i, const CsvOptions& o) {
  return o.trim ? trim_ascii(r.field(i)) : r.field(i);
}

// Checks the fields of one record.
std::optional<std::string> check_record(const Record& fields, const CsvOptions& o, std::size_t record) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // A one-byte separator can cut a multi-byte character apart.
    if (auto e = quiba::check_utf8(field_text(fields, i, o)); !e.ok())
      return interleave(kCsvNotUtf8, {std::to_string(record), std::to_string(i), e.error()});
  }
  return std::nullopt;
}

// The key of field i under a header: the header name, or "_" and the column
// beyond it (written into `spare`).
std::string_view field_key(const Record& names, std::size_t i, const CsvOptions& o, std::string& spare) {
  if (i < names.size()) return field_text(names, i, o);
  spare = "_" + std::to_string(i);
  return spare;
}

}  // namespace

std::string_view strip_utf8_bom(std::string_view text) {
  while (text.starts_with(quiba::kByteOrderMark)) text = quiba::without_byte_order_mark(text);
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
  // The file's text itself, its marks cut off in place: no second copy.
  r.text.erase(0, r.text.size() - strip_utf8_bom(r.text).size());
  return Result<std::string>(std::in_place_index<0>, std::move(r.text));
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

std::string result_too_large(std::string_view what, std::size_t limit) {
  return std::string(what) + " would exceed the limit of " + std::to_string(limit) + " bytes for script data";
}

Result<std::string> compact_json(std::string_view text, std::size_t limit) {
  if (auto e = depth_error(text)) return fail<std::string>(std::move(*e));
  CompactWriter writer(limit);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &writer, nlohmann::json::input_format_t::json,
                                   /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception& e) {
    return fail<std::string>(reader_message(e));
  }
  if (writer.too_large()) return fail<std::string>(result_too_large("the compact JSON", limit));
  if (!ok) return fail<std::string>(writer.error());
  return Result<std::string>(std::in_place_index<0>, writer.take());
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

Result<std::string> csv_rows_json(std::string_view text, const CsvOptions& options, std::size_t limit) {
  std::string skipped;
  if (options.skip > 0) {
    skipped = skip_lines(text, options.skip);
    text = skipped;
  }
  const auto too_large = [&] { return fail<std::string>(result_too_large("parseCSV: the rows", limit)); };
  // Reads every record and hands each row's JSON text to `take`; an error
  // text, or nothing. A record whose fields alone, as JSON strings, would not
  // fit the limit ends the reading while it is read, before its fields take
  // memory (the empty text is that refusal).
  const auto read_rows = [&](const auto& take) -> std::optional<std::string> {
    CsvReader reader(text, options);
    Record fields;
    std::string row;
    if (options.header) {
      // The header's names are no rows: they have the limit of script data
      // to themselves.
      Record names;
      if (reader.next(names, kMaxResultBytes)) {
        if (auto e = check_record(names, options, reader.record_number())) return kCsvHeader + *e;
      }
      if (reader.too_large()) return std::string();
      std::vector<std::size_t> order;
      std::string key_a, key_b;
      while (reader.next(fields, limit)) {
        if (auto e = check_record(fields, options, reader.record_number())) return kCsvRow + *e;
        // The fields in byte order of their keys; of equal keys the later
        // one is written (a stable sort keeps equal keys in column order).
        order.resize(fields.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
          return field_key(names, a, options, key_a) < field_key(names, b, options, key_b);
        });
        row = "{";
        for (std::size_t k = 0; k < order.size(); ++k) {
          const std::string_view key = field_key(names, order[k], options, key_a);
          if (k + 1 < order.size() && key == field_key(names, order[k + 1], options, key_b)) continue;
          if (row.size() > 1) row += ',';
          quiba::append_json_quote(row, key);
          row += ':';
          quiba::append_json_quote(row, field_text(fields, order[k], options));
        }
        row += '}';
        if (!take(row)) return std::string();
      }
    } else {
      while (reader.next(fields, limit)) {
        if (auto e = check_record(fields, options, reader.record_number())) return kCsvRow + *e;
        row = "[";
        for (std::size_t i = 0; i < fields.size(); ++i) {
          if (i) row += ',';
          quiba::append_json_quote(row, field_text(fields, i, options));
        }
        row += ']';
        if (!take(row)) return std::string();
      }
    }
    if (reader.too_large()) return std::string();
    return std::nullopt;
  };
  // Two passes: the first measures the rows (and finds every fault), the
  // second writes them into a text of exactly their size. Rows that would
  // pass the limit are refused after reading, never after writing them.
  std::size_t size = 1, rows = 0;
  const auto error = read_rows([&](const std::string& row) {
    size += row.size() + (rows++ > 0 ? 1 : 0);
    return size < limit;
  });
  if (error) return error->empty() ? too_large() : fail<std::string>(*error);
  if (++size > limit) return too_large();
  std::string out;
  out.reserve(size);
  out += '[';
  read_rows([&](const std::string& row) {
    if (out.size() > 1) out += ',';
    out += row;
    return true;
  });
  out += ']';
  return Result<std::string>(std::in_place_index<0>, std::move(out));
}

}  // namespace js::text_data
