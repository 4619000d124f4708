#pragma once
// The native functions of the `Engine` object: the fixed table (name,
// parameter kinds, result kind, in registration order), the argument
// conversion every native shares, and the mechanism by which each family of
// natives adds its implementations.
//
// Adding natives: in the family's .cpp under src/js/, write each native as a
// function `NativeResult f(NativeArgs& a)` and end the file with a table
//
//   QUIBA_NATIVES(filters) = {
//       {"_gaussianBlur", &gaussian_blur},
//       {"_boxBlur", &box_blur},
//   };
//
// The names must be rows of native_table(); the parameter kinds come from the
// table, so a native reads its already converted arguments by position
// (a.id(0), a.f32(1), ...). The engine registers every implemented native in
// table order; a name that is missing from the table is reported by
// unknown_natives() (and a test), a row without implementation by
// missing_natives().
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/qjs.h"

namespace quiba::js::natives {

// How a script argument is converted before the native runs.
enum class Param {
  Number,   // 64-bit float (also used for handle ids)
  Float,    // 32-bit float, the number rounded to the nearest float
  Int,      // 32-bit signed int: truncated toward zero, saturated, NaN 0
  Text,     // a string
  Flag,     // a boolean
  Floats,   // an array of numbers, each made a 32-bit float
  OptText,  // a string, or absent when left out (or undefined)
};

enum class Ret { Text, Number, Integer, Undefined };

struct NativeSpec {
  std::string_view name;
  std::vector<Param> params;
  Ret result;
};

// The table in registration order (158 rows).
const std::vector<NativeSpec>& native_table();
// The row of a name, or nullptr.
const NativeSpec* find_spec(std::string_view name);

// One converted argument.
using ArgValue = std::variant<double, float, int32_t, std::string, bool, std::vector<float>, std::optional<std::string>>;

class NativeArgs {
 public:
  NativeArgs(qjs::Context& ctx, std::vector<ArgValue> values) : ctx_(ctx), values_(std::move(values)) {}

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
  const std::optional<std::string>& opt_text(size_t i) const;

  // The calling context (for the few natives that act on the engine itself).
  qjs::Context& context() const { return ctx_; }

 private:
  qjs::Context& ctx_;
  std::vector<ArgValue> values_;
};

struct Undefined {};
// What a native returns: a text, a number, a 32-bit integer or undefined.
using NativeResult = std::variant<Undefined, std::string, double, int32_t>;
using NativeFn = NativeResult (*)(NativeArgs&);

struct NativeDef {
  std::string_view name;
  NativeFn fn;
};

// Adds implementations; called by the QUIBA_NATIVES registrar before main.
// A later definition of the same name replaces an earlier one.
void add_natives(std::span<const NativeDef> defs);

// The implementation of a row, or nullptr.
NativeFn find_native(std::string_view name);
// Rows of the table without implementation, in table order.
std::vector<std::string_view> missing_natives();
// Registered names that are not rows of the table.
std::vector<std::string_view> unknown_natives();

// Converts the script arguments of a row. On a missing or wrong-typed
// argument returns nullopt after raising the engine's TypeError.
std::optional<std::vector<ArgValue>> convert_args(qjs::Context& ctx, const NativeSpec& spec,
                                                  std::span<const qjs::Value> args);
// Turns a native's result into a script value (owned).
qjs::Value to_script(qjs::Context& ctx, const NativeResult& r);

// The host function of one row: conversion, call, result.
qjs::Value call_native(qjs::Context& ctx, const NativeSpec& spec, NativeFn fn, std::span<const qjs::Value> args);

struct Registrar {
  Registrar(std::initializer_list<NativeDef> defs) {
    add_natives(std::span<const NativeDef>(defs.begin(), defs.size()));
  }
};

}  // namespace quiba::js::natives

// Ends a family file: QUIBA_NATIVES(family) = { {"_name", &fn}, ... };
#define QUIBA_NATIVES(family) static const ::quiba::js::natives::Registrar quiba_natives_##family
