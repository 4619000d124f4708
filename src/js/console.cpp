#include "js/console.h"

#include "js/logs.h"
#include "js/natives.h"
#include "js/runtime.h"

namespace quiba::js::runtime {

namespace {

// Each method joins its arguments as Array.prototype.join does (undefined and
// null give empty texts) and passes its own name as the level.
constexpr std::string_view kConsoleScript =
    "globalThis.console = {\n"
    "  log: function () { __js_print('log', Array.prototype.join.call(arguments, ' ')); },\n"
    "  warn: function () { __js_print('warn', Array.prototype.join.call(arguments, ' ')); },\n"
    "  error: function () { __js_print('error', Array.prototype.join.call(arguments, ' ')); },\n"
    "  info: function () { __js_print('info', Array.prototype.join.call(arguments, ' ')); },\n"
    "  debug: function () { __js_print('debug', Array.prototype.join.call(arguments, ' ')); },\n"
    "};\n";

void js_print(std::string_view level, std::string_view message) {
  if (level == "warn") logs::append_warn(message);
  else if (level == "error") logs::append_error(message);
  else if (level == "debug") logs::append_debug(message);
  else logs::append_log(message);
}

// A global of the console script, not a property of the Engine object: no
// position among the natives.
const natives::NativeRow& print_row() {
  static const natives::NativeRow row = natives::native<&js_print>("__js_print", 0);
  return row;
}

}  // namespace

std::optional<std::string> inject_console(qjs::Context& ctx) {
  qjs::Value fn = ctx.new_function("__js_print", 2, [](qjs::Context& c, qjs::Value, std::span<const qjs::Value> args) {
    return natives::call_native(c, print_row(), args);
  });
  if (qjs::is_exception(fn) || !ctx.set_global("__js_print", fn)) return pending_error_text(ctx);
  qjs::Value r = ctx.eval(kConsoleScript, kScriptFileName, qjs::kEvalGlobal | qjs::kEvalStrict);
  if (qjs::is_exception(r)) return pending_error_text(ctx);
  ctx.free(r);
  return std::nullopt;
}

}  // namespace quiba::js::runtime
