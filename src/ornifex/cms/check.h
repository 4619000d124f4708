#pragma once
// Violated internal invariants of the colour engine (channel counts of tables
// the engine built itself, slices shorter than a table's channels) stop the
// program: they are programming errors, never the result of outside data.
namespace ornifex_cms::detail {

[[noreturn]] void fatal(const char* what);

// Stops the program with `what` unless `ok` holds.
inline void require(bool ok, const char* what) {
  if (!ok) fatal(what);
}

}  // namespace ornifex_cms::detail
