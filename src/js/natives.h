#pragma once
// The native functions of the `Engine` object. A native is one row that binds
// its name and its place on the Engine object to a C++ function; the kinds of
// its script arguments, their conversions and the kind of its answer come from
// that function's signature.
//
// Adding a native: write the function (an operation in src/ops when it works
// on pixels) and add one row to the table at the end of its family file:
//
//   QUIBA_NATIVES(filters) = {
//       native<&ops::filter::box_blur>("_boxBlur", 62),
//   };
//
// The number is the native's 1-based place among the Engine object's
// properties; the engine registers the rows in that order (native_table()).
// Rows not built yet are declared, without a function, in planned_natives.cpp.
//
// Parameter type of the bound function -> script argument:
//   ::ops::RgbaFloatImage&   (first only) an image handle id, a number. A
//                            missing handle answers "invalid image handle {}",
//                            a broken one its shape message; otherwise the
//                            function works on the borrowed pixels in place
//                            and the native answers "".
//   qjs::Context&            (first only) the calling context; no argument.
//   double                   Number
//   float                    Float
//   int32_t                  Int
//   uint64_t                 Int taken as a size: widened with its sign, so a
//                            negative size reads as a huge one (and is refused)
//   bool                     Flag
//   std::string, std::string_view               Text
//   std::vector<float>, std::span<const float>  Floats
//   std::vector<double>                         Numbers
//   std::optional<std::string>                  OptText
// Return type -> answer: std::string text; double number; int32_t integer;
// void undefined; quiba::Status "" or its message. With an image parameter the
// answer is always a text: "" unless the lookup or the operation refused.
// native<&f, Refusal::Quiet> answers "" for a refused Status too (the image is
// unchanged), for natives whose scripts are told nothing.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "engine/qjs.h"
#include "js/handles.h"
#include "js/ops.h"
#include "ops/image/rgba_image.h"

namespace quiba::js::natives {

// How a script argument is converted before the native runs.
enum class ArgKind {
  Number,   // 64-bit float (also used for handle ids)
  Float,    // 32-bit float, the number rounded to the nearest float; one beyond
            // the float range is the largest float of its sign, never infinite
  Int,      // 32-bit signed int: truncated toward zero, saturated, NaN 0
  Text,     // a string
  Flag,     // a boolean
  Floats,   // an array of numbers, each made a 32-bit float as Float does
  Numbers,  // an array of numbers, each kept as the 64-bit float it is
  OptText,  // a string, or absent when left out (undefined is not left out)
};

// What a script catches when a native runs out of memory (a RangeError).
inline constexpr std::string_view kOutOfMemory = "{}: out of memory";

// Bytes: an ArrayBuffer, or a text when the native failed.
enum class Ret { Text, Number, Integer, Undefined, Bytes };

// A script number as a Float: the nearest 32-bit float, but a finite number
// beyond the float range is the largest float of its sign, never an
// infinity; the infinities and NaN stay as they are.
float script_float(double d);

// One converted argument.
using ArgValue = std::variant<double, float, int32_t, std::string, bool, std::vector<float>, std::optional<std::string>,
                              std::vector<double>>;

class NativeArgs {
 public:
  NativeArgs(qjs::Context* ctx, std::vector<ArgValue> values) : ctx_(ctx), values_(std::move(values)) {}

  size_t size() const { return values_.size(); }
  // Accessors by declared kind. Calling one that does not match the row's
  // kind is a programming error (checked: it gives a zero value).
  double number(size_t i) const;
  // A number parameter taken as a handle id: truncated toward zero,
  // saturated to the unsigned range; negative and NaN give 0.
  uint64_t id(size_t i) const;
  float f32(size_t i) const;
  int32_t i32(size_t i) const;
  const std::string& text(size_t i) const;
  bool flag(size_t i) const;
  const std::vector<float>& floats(size_t i) const;
  const std::vector<double>& numbers(size_t i) const;
  const std::optional<std::string>& opt_text(size_t i) const;

  // The calling context (for the few natives that act on the engine itself);
  // only natives called by the engine have one.
  qjs::Context& context() const { return *ctx_; }

 private:
  qjs::Context* ctx_;
  std::vector<ArgValue> values_;
};

struct Undefined {};
// The most bytes one ArrayBuffer of the engine holds, and so the largest body
// a script value can hold.
inline constexpr uint64_t kMaxScriptBytes = 2147483647;
// Bytes handed to the script as one ArrayBuffer: the pieces joined in order,
// each released as soon as it is copied in, so that a large answer is not
// held twice over. Or, when `fill` is set, `size` bytes that `fill` writes
// straight into the new buffer; its error text, if any, is the answer then.
struct ByteAnswer {
  std::vector<std::string> pieces;
  uint64_t size = 0;
  std::function<std::optional<std::string>(std::span<uint8_t>)> fill;
};
// What a native returns: a text, a number, a 32-bit integer, undefined or bytes.
using NativeResult = std::variant<Undefined, std::string, double, int32_t, ByteAnswer>;
using NativeFn = NativeResult (*)(NativeArgs&);

struct NativeRow {
  std::string_view name;
  int position;  // 1-based place on the Engine object
  std::vector<ArgKind> params;
  Ret result;
  NativeFn fn;  // nullptr for a row not built yet
};

// Every row, built and planned, in registration order (by position).
const std::vector<NativeRow>& native_table();
// The row of a name, or nullptr.
const NativeRow* find_row(std::string_view name);
// The function of a built row, or nullptr.
NativeFn find_native(std::string_view name);
// The function object's `length`: the arguments before the first one that
// may be left out.
int required_args(const NativeRow& row);
// Rows of the table without a function, in table order.
std::vector<std::string_view> missing_natives();
// Names of rows whose name or position repeats an earlier row's, and of
// rows whose position leaves a gap; empty when the table is well formed.
std::vector<std::string_view> table_conflicts();

// Adds rows; called by the QUIBA_NATIVES registrar before main.
void add_rows(std::span<const NativeRow> rows);

// Converts the script arguments of a row. On a missing or wrong-typed
// argument returns nullopt after raising the engine's TypeError.
std::optional<std::vector<ArgValue>> convert_args(qjs::Context& ctx, const NativeRow& row,
                                                  std::span<const qjs::Value> args);
// Turns a native's result into a script value (owned); bytes are moved out of
// the result.
qjs::Value to_script(qjs::Context& ctx, NativeResult& r);
inline qjs::Value to_script(qjs::Context& ctx, NativeResult&& r) { return to_script(ctx, r); }

// The host function of one row: conversion, call, result.
qjs::Value call_native(qjs::Context& ctx, const NativeRow& row, std::span<const qjs::Value> args);

// Calls a built row from C++ with already converted arguments (tests and
// tools); a row that needs the context cannot be called this way.
NativeResult call_row(std::string_view name, std::vector<ArgValue> args);

struct Registrar {
  Registrar(std::initializer_list<NativeRow> rows) { add_rows(std::span<const NativeRow>(rows.begin(), rows.size())); }
};

// ------------------------------------------------------------ binding

// What a native answers when its operation refuses an argument.
enum class Refusal {
  Answered,  // the Status's message
  Quiet,     // "" (the operation changed nothing)
};

namespace binding {

template <class T>
inline constexpr bool kUnsupported = false;

// The script argument kind of a parameter type.
template <class T>
constexpr ArgKind kind_of() {
  if constexpr (std::is_same_v<T, double>) return ArgKind::Number;
  else if constexpr (std::is_same_v<T, float>) return ArgKind::Float;
  else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, uint64_t>) return ArgKind::Int;
  else if constexpr (std::is_same_v<T, bool>) return ArgKind::Flag;
  else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) return ArgKind::Text;
  else if constexpr (std::is_same_v<T, std::vector<float>> || std::is_same_v<T, std::span<const float>>)
    return ArgKind::Floats;
  else if constexpr (std::is_same_v<T, std::vector<double>>) return ArgKind::Numbers;
  else if constexpr (std::is_same_v<T, std::optional<std::string>>) return ArgKind::OptText;
  else static_assert(kUnsupported<T>, "no script argument converts to this parameter type");
}

// Converted argument i as a parameter of type T.
template <class T>
decltype(auto) arg(const NativeArgs& a, size_t i) {
  if constexpr (std::is_same_v<T, double>) return a.number(i);
  else if constexpr (std::is_same_v<T, float>) return a.f32(i);
  else if constexpr (std::is_same_v<T, int32_t>) return a.i32(i);
  else if constexpr (std::is_same_v<T, uint64_t>) return static_cast<uint64_t>(static_cast<int64_t>(a.i32(i)));
  else if constexpr (std::is_same_v<T, bool>) return a.flag(i);
  else if constexpr (std::is_same_v<T, std::string>) return a.text(i);
  else if constexpr (std::is_same_v<T, std::string_view>) return std::string_view(a.text(i));
  else if constexpr (std::is_same_v<T, std::vector<float>>) return a.floats(i);
  else if constexpr (std::is_same_v<T, std::span<const float>>) return std::span<const float>(a.floats(i));
  else if constexpr (std::is_same_v<T, std::vector<double>>) return a.numbers(i);
  else return a.opt_text(i);
}

template <class T>
using Plain = std::remove_cvref_t<T>;

template <class R>
constexpr Ret answer_kind() {
  if constexpr (std::is_void_v<R>) return Ret::Undefined;
  else if constexpr (std::is_same_v<R, double>) return Ret::Number;
  else if constexpr (std::is_same_v<R, int32_t>) return Ret::Integer;
  else {
    static_assert(std::is_same_v<R, std::string> || std::is_same_v<R, Status>, "unsupported answer type");
    return Ret::Text;
  }
}

template <Refusal refusal>
std::string status_text(const Status& s) {
  if constexpr (refusal == Refusal::Quiet) return {};
  else return s.error();
}

// Calls fn and turns what it returns into the native's answer.
template <Refusal refusal, class F>
NativeResult answer(F&& fn) {
  using R = std::invoke_result_t<F>;
  if constexpr (std::is_void_v<R>) {
    fn();
    return Undefined{};
  } else if constexpr (std::is_same_v<R, Status>) {
    return status_text<refusal>(fn());
  } else {
    return fn();
  }
}

// The image of script argument 0, borrowed in place for op; the answer text.
template <Refusal refusal, class Op>
NativeResult on_image(const NativeArgs& a, Op&& op) {
  const double id = a.number(0);
  ::js::JsImage* img = ::js::handles::image_ptr(::js::handles::id_from_number(id));
  if (!img) return ::js::ops::invalid_image_handle(id);
  return ::js::ops::in_place(*img, [&](::ops::RgbaFloatImage& im) -> std::string {
    using R = std::invoke_result_t<Op, ::ops::RgbaFloatImage&>;
    if constexpr (std::is_void_v<R>) {
      op(im);
      return {};
    } else if constexpr (std::is_same_v<R, Status>) {
      return status_text<refusal>(op(im));
    } else {
      return op(im);
    }
  });
}

template <class Fn>
struct Bind;

template <class R, class... P>
struct Bind<R (*)(P...)> {
  using Params = std::tuple<Plain<P>...>;
  template <size_t I>
  using Param = std::tuple_element_t<I, Params>;

  static constexpr bool kImage = sizeof...(P) > 0 && std::is_same_v<std::tuple_element_t<0, std::tuple<P..., void>>,
                                                                     ::ops::RgbaFloatImage&>;
  static constexpr bool kContext =
      sizeof...(P) > 0 && std::is_same_v<std::tuple_element_t<0, std::tuple<P..., void>>, qjs::Context&>;
  // Parameters before the first script argument that is not the image id.
  static constexpr size_t kLead = (kImage || kContext) ? 1 : 0;
  static constexpr size_t kArgs = sizeof...(P) - kLead;

  template <size_t... I>
  static std::vector<ArgKind> kinds(std::index_sequence<I...>) {
    std::vector<ArgKind> out;
    if constexpr (kImage) out.push_back(ArgKind::Number);
    (out.push_back(kind_of<Param<I + kLead>>()), ...);
    return out;
  }
  static std::vector<ArgKind> kinds() { return kinds(std::make_index_sequence<kArgs>{}); }
  static constexpr Ret result() { return kImage ? Ret::Text : answer_kind<R>(); }

  template <auto fn, Refusal refusal, size_t... I>
  static NativeResult call(NativeArgs& a, std::index_sequence<I...>) {
    if constexpr (kImage) {
      // The image id is script argument 0, so argument i sits at parameter i.
      return on_image<refusal>(a, [&](::ops::RgbaFloatImage& im) { return fn(im, arg<Param<I + 1>>(a, I + 1)...); });
    } else if constexpr (kContext) {
      return answer<refusal>([&] { return fn(a.context(), arg<Param<I + 1>>(a, I)...); });
    } else {
      return answer<refusal>([&] { return fn(arg<Param<I>>(a, I)...); });
    }
  }
  template <auto fn, Refusal refusal>
  static NativeResult invoke(NativeArgs& a) {
    return call<fn, refusal>(a, std::make_index_sequence<kArgs>{});
  }
};

}  // namespace binding

// The row of a native bound to fn (a function, not an overload set).
template <auto fn, Refusal refusal = Refusal::Answered>
NativeRow native(std::string_view name, int position) {
  using B = binding::Bind<decltype(fn)>;
  return NativeRow{name, position, B::kinds(), B::result(), &B::template invoke<fn, refusal>};
}

// A row whose native is not built yet: its kinds are declared.
inline NativeRow planned(std::string_view name, int position, std::vector<ArgKind> params, Ret result) {
  return NativeRow{name, position, std::move(params), result, nullptr};
}

}  // namespace quiba::js::natives

// Ends a family file: QUIBA_NATIVES(family) = { native<&f>("_name", 12), ... };
#define QUIBA_NATIVES(family) static const ::quiba::js::natives::Registrar quiba_natives_##family
