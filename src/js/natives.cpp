/*
 * Keeps one table of native rows for the whole process and carries each script call through it.
 * Registrars append rows, and the first read after an append sorts them by position. A call goes
 * through call_native: convert_args checks and converts each script value by the row's ArgKind. On
 * the first bad value it raises a TypeError and stops; otherwise the row's function runs on a
 * NativeArgs and to_script turns its NativeResult into an engine value. call_row runs the same
 * functions from C++ without a context and without conversion.
 */
#include "js/natives.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "base/fill.h"
#include "base/saturate.h"
#include "base/shortage.h"

namespace quiba::js::natives {

namespace {

// The lock guards both rows and sorted; sorted turns false on every add_rows and back to true only
// when native_table sorts.
struct Table {
  std::mutex lock;
  std::vector<NativeRow> rows;
  bool sorted = true;
};

// A function-local static is built on first use, so registrars that run during static
// initialization in other files find it ready.
Table& table() {
  static Table t;
  return t;
}

// The words for raise's message: all three numeric kinds read "a number". The return after the
// switch covers a value outside the enumerators.
const char* expected_text(ArgKind p) {
  switch (p) {
    case ArgKind::Number:
    case ArgKind::Float:
    case ArgKind::Int: return "a number";
    case ArgKind::Text:
    case ArgKind::OptText: return "a string";
    case ArgKind::Flag: return "a boolean";
    case ArgKind::Floats:
    case ArgKind::Numbers: return "an array of numbers";
  }
  return "a value";
}

// Functions are tested before arrays, and anything not matched is reported as "object".
std::string type_name(qjs::Context& ctx, qjs::Value v) {
  if (qjs::is_undefined(v)) return "undefined";
  if (qjs::is_null(v)) return "null";
  if (qjs::is_bool(v)) return "boolean";
  if (qjs::is_number(v)) return "number";
  if (qjs::is_string(v)) return "string";
  if (qjs::is_symbol(v)) return "symbol";
  if (qjs::is_big_int(v)) return "bigint";
  if (ctx.is_function(v)) return "function";
  if (ctx.is_array(v)) return "array";
  return "object";
}

// The engine's TypeError for an argument that does not convert.
void raise(qjs::Context& ctx, const NativeRow& row, size_t i, qjs::Value got, bool missing) {
  // For example, row "_boxBlur" with its first argument left out gives "_boxBlur: argument 1 must
  // be a number, got nothing"; i is 0-based, the message 1-based.
  std::string msg = std::string(row.name) + ": argument " + std::to_string(i + 1) + " must be " +
                    expected_text(row.params[i]) + ", got " + (missing ? "nothing" : type_name(ctx, got));
  ctx.throw_type_error(msg);
}

}  // namespace

// Infinities skip sat_float and stay infinite; every other value, NaN included, goes through
// sat_float.
float script_float(double d) { return std::isinf(d) ? static_cast<float>(d) : sat_float(d); }

const std::vector<NativeRow>& native_table() {
  Table& t = table();
  std::lock_guard lock(t.lock);
  // stable_sort keeps rows of equal position in the order they were added, so table_conflicts
  // reports the later one.
  if (!t.sorted) {
    std::stable_sort(t.rows.begin(), t.rows.end(),
                     [](const NativeRow& a, const NativeRow& b) { return a.position < b.position; });
    t.sorted = true;
  }
  return t.rows;
}

// Linear scan; when a name repeats, the row with the lowest position wins.
const NativeRow* find_row(std::string_view name) {
  for (const auto& row : native_table())
    if (row.name == name) return &row;
  return nullptr;
}

void add_rows(std::span<const NativeRow> rows) {
  Table& t = table();
  std::lock_guard lock(t.lock);
  t.rows.insert(t.rows.end(), rows.begin(), rows.end());
  t.sorted = false;
}

NativeFn find_native(std::string_view name) {
  const NativeRow* row = find_row(name);
  return row ? row->fn : nullptr;
}

std::vector<std::string_view> missing_natives() {
  std::vector<std::string_view> out;
  for (const auto& row : native_table())
    if (!row.fn) out.push_back(row.name);
  return out;
}

// Checks in sorted order, so only the first row's position is compared with 1 from the start.
std::vector<std::string_view> table_conflicts() {
  std::vector<std::string_view> out;
  std::set<std::string_view> names;
  int expected = 1;
  for (const auto& row : native_table()) {
    // Positions 1,2,2,4 flag the second 2 (3 was expected) and then the 4 (3 again, since expected
    // follows the row just seen), so a gap flags the row after it. A repeated name is flagged too.
    if (!names.insert(row.name).second || row.position != expected) out.push_back(row.name);
    expected = row.position + 1;
  }
  return out;
}

// Stops at the first OptText, so [Number, OptText, Flag] gives 1 even though the Flag is required.
int required_args(const NativeRow& row) {
  int n = 0;
  for (ArgKind p : row.params) {
    if (p == ArgKind::OptText) break;
    ++n;
  }
  return n;
}

std::optional<std::vector<ArgValue>> convert_args(qjs::Context& ctx, const NativeRow& row,
                                                  std::span<const qjs::Value> args) {
  std::vector<ArgValue> out;
  // One entry per declared parameter, at the parameter's index; script arguments beyond the row's
  // params are ignored.
  out.reserve(row.params.size());
  for (size_t i = 0; i < row.params.size(); ++i) {
    const ArgKind p = row.params[i];
    const bool missing = i >= args.size();
    // A missing argument reads as undefined only so the checks below fail and raise reports
    // "nothing".
    const qjs::Value v = missing ? qjs::kUndefined : args[i];
    switch (p) {
      case ArgKind::Number:
      case ArgKind::Float:
      case ArgKind::Int: {
        if (missing || !qjs::is_number(v)) {
          raise(ctx, row, i, v, missing);
          return std::nullopt;
        }
        const double d = qjs::get_number(v);
        if (p == ArgKind::Number) out.emplace_back(d);
        else if (p == ArgKind::Float) out.emplace_back(script_float(d));
        else out.emplace_back(sat_cast<int32_t>(d));
        break;
      }
      case ArgKind::Text:
      case ArgKind::OptText: {
        // Only an argument left out is absent; one that is there, undefined
        // too, must be a string like any text.
        if (p == ArgKind::OptText && missing) {
          out.emplace_back(std::optional<std::string>());
          break;
        }
        if (missing || !qjs::is_string(v)) {
          raise(ctx, row, i, v, missing);
          return std::nullopt;
        }
        auto s = ctx.string_of(v);
        if (!s) return std::nullopt;  // the engine raised (out of memory)
        if (p == ArgKind::Text) out.emplace_back(std::move(*s));
        else out.emplace_back(std::optional<std::string>(std::move(*s)));
        break;
      }
      case ArgKind::Flag: {
        if (missing || !qjs::is_bool(v)) {
          raise(ctx, row, i, v, missing);
          return std::nullopt;
        }
        out.emplace_back(qjs::get_bool(v));
        break;
      }
      case ArgKind::Floats:
      case ArgKind::Numbers: {
        if (missing || !ctx.is_array(v)) {
          raise(ctx, row, i, v, missing);
          return std::nullopt;
        }
        auto len = ctx.length_of(v);
        // No length means the engine has already raised; nullopt passes that exception on.
        if (!len) return std::nullopt;
        std::vector<double> list;
        // A negative length reserves nothing, and the loop below then runs zero times.
        list.reserve(static_cast<size_t>(std::max<int64_t>(*len, 0)));
        for (int64_t k = 0; k < *len; ++k) {
          qjs::Value e = ctx.get_index(v, static_cast<uint32_t>(k));
          if (qjs::is_exception(e)) return std::nullopt;
          if (!qjs::is_number(e)) {
            std::string msg = std::string(row.name) + ": argument " + std::to_string(i + 1) + ": element " +
                              std::to_string(k) + " must be a number, got " + type_name(ctx, e);
            // The element is freed only after type_name has read it. Element indexes in the
            // message are 0-based, argument numbers 1-based.
            ctx.free(e);
            ctx.throw_type_error(msg);
            return std::nullopt;
          }
          list.push_back(qjs::get_number(e));
        }
        if (p == ArgKind::Numbers) {
          out.emplace_back(std::move(list));
        } else {
          std::vector<float> floats(list.size());
          // Every element is read as a double first; only then is each narrowed with script_float.
          std::transform(list.begin(), list.end(), floats.begin(), script_float);
          out.emplace_back(std::move(floats));
        }
        break;
      }
    }
  }
  return out;
}

namespace {

// Without fill, the buffer size is bytes.size plus the length of every piece: pieces "ab" and
// "cde" with size 0 give 5 bytes.
qjs::Value array_buffer_of(qjs::Context& ctx, ByteAnswer& bytes) {
  uint64_t size = bytes.size;
  if (!bytes.fill)
    for (const std::string& p : bytes.pieces) size += p.size();
  qjs::Value buffer = ctx.new_array_buffer(size);
  if (qjs::is_exception(buffer)) return buffer;
  // No engine call between here and the last write: the view stays valid.
  const std::optional<std::span<uint8_t>> view = ctx.array_buffer_bytes(buffer);
  // The copy and fill below write exactly size bytes, so a view of any other length is refused
  // before anything is written.
  if (!view || view->size() != size) {
    ctx.free(buffer);
    return ctx.throw_internal_error("ArrayBuffer has not the size it was made with");
  }
  if (bytes.fill) {
    // A fill error becomes the answer as a plain string, not a thrown exception, and the buffer is
    // freed.
    if (std::optional<std::string> error = bytes.fill(*view)) {
      ctx.free(buffer);
      return ctx.new_string(*error);
    }
    return buffer;
  }
  size_t at = 0;
  for (std::string& p : bytes.pieces) {
    if (p.empty()) continue;  // an empty buffer's view has no data pointer
    std::memcpy(view->data() + at, p.data(), p.size());
    at += p.size();
    // Swapping with an empty string frees the piece's memory right after its copy, so the bytes
    // are not held twice.
    std::string().swap(p);
  }
  return buffer;
}

}  // namespace

// Undefined gives undefined. r is taken by non-const reference because a ByteAnswer's pieces are
// released as they are copied.
qjs::Value to_script(qjs::Context& ctx, NativeResult& r) {
  if (const auto* s = std::get_if<std::string>(&r)) return ctx.new_string(*s);
  if (const auto* d = std::get_if<double>(&r)) return qjs::new_number(*d);
  if (const auto* i = std::get_if<int32_t>(&r)) return qjs::new_int32(*i);
  if (auto* b = std::get_if<ByteAnswer>(&r)) return array_buffer_of(ctx, *b);
  return qjs::kUndefined;
}

qjs::Value call_native(qjs::Context& ctx, const NativeRow& row, std::span<const qjs::Value> args) {
  auto converted = convert_args(ctx, row, args);
  // kException tells the engine that the TypeError raised by convert_args is pending.
  if (!converted) return qjs::kException;
  // A native that runs out of memory says so by name, as an engine error the
  // script can catch, rather than as the library's bare exception text; a
  // shortage a library does not return from names it as well.
  const quiba::shortage::Doing doing(row.name);
  try {
    NativeArgs a(&ctx, std::move(*converted));
    NativeResult r = row.fn(a);
    return to_script(ctx, r);
  } catch (const std::bad_alloc&) {
    // For example, "_boxBlur" gives the RangeError "_boxBlur: out of memory".
    return ctx.throw_range_error(fill(kOutOfMemory, {row.name}));
  }
}

// An unknown name or a row without a function gives Undefined. The arguments are not checked
// against the row's kinds; an accessor reading a slot of another kind gets its zero value.
NativeResult call_row(std::string_view name, std::vector<ArgValue> args) {
  const NativeRow* row = find_row(name);
  if (!row || !row->fn) return Undefined{};
  NativeArgs a(nullptr, std::move(args));
  return row->fn(a);
}

// ------------------------------------------------------------- NativeArgs

namespace {
// Null when i is past the end or the slot holds another alternative; every accessor below then
// falls back to a zero or empty value.
template <class T>
const T* arg_as(const std::vector<ArgValue>& v, size_t i) {
  return i < v.size() ? std::get_if<T>(&v[i]) : nullptr;
}
}  // namespace

double NativeArgs::number(size_t i) const {
  const double* d = arg_as<double>(values_, i);
  return d ? *d : 0.0;
}

// Goes through number(), so a slot that is not a double gives the id 0.
uint64_t NativeArgs::id(size_t i) const { return sat_cast<uint64_t>(number(i)); }

float NativeArgs::f32(size_t i) const {
  const float* f = arg_as<float>(values_, i);
  return f ? *f : 0.0f;
}

int32_t NativeArgs::i32(size_t i) const {
  const int32_t* n = arg_as<int32_t>(values_, i);
  return n ? *n : 0;
}

const std::string& NativeArgs::text(size_t i) const {
  // Function-local statics give the fallback references a lifetime beyond the call.
  static const std::string empty;
  const std::string* s = arg_as<std::string>(values_, i);
  return s ? *s : empty;
}

bool NativeArgs::flag(size_t i) const {
  const bool* b = arg_as<bool>(values_, i);
  return b ? *b : false;
}

const std::vector<float>& NativeArgs::floats(size_t i) const {
  static const std::vector<float> empty;
  const std::vector<float>* l = arg_as<std::vector<float>>(values_, i);
  return l ? *l : empty;
}

const std::vector<double>& NativeArgs::numbers(size_t i) const {
  static const std::vector<double> empty;
  const std::vector<double>* l = arg_as<std::vector<double>>(values_, i);
  return l ? *l : empty;
}

const std::optional<std::string>& NativeArgs::opt_text(size_t i) const {
  static const std::optional<std::string> none;
  const std::optional<std::string>* o = arg_as<std::optional<std::string>>(values_, i);
  return o ? *o : none;
}

}  // namespace quiba::js::natives
