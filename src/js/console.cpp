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

const natives::NativeSpec& print_spec() {
  static const natives::NativeSpec spec{"__js_print", {natives::Param::Text, natives::Param::Text},
                                        natives::Ret::Undefined};
  return spec;
}

natives::NativeResult js_print(natives::NativeArgs& a) {
  const std::string& level = a.text(0);
  const std::string& message = a.text(1);
  if (level == "warn") logs::append_warn(message);
  else if (level == "error") logs::append_error(message);
  else if (level == "debug") logs::append_debug(message);
  else logs::append_log(message);
  return natives::Undefined{};
}

}  // namespace

std::optional<std::string> inject_console(qjs::Context& ctx) {
  qjs::Value fn = ctx.new_function("__js_print", 2, [](qjs::Context& c, qjs::Value, std::span<const qjs::Value> args) {
    return natives::call_native(c, print_spec(), &js_print, args);
  });
  if (qjs::is_exception(fn) || !ctx.set_global("__js_print", fn)) return pending_error_text(ctx);
  qjs::Value r = ctx.eval(kConsoleScript, kScriptFileName, qjs::kEvalGlobal | qjs::kEvalStrict);
  if (qjs::is_exception(r)) return pending_error_text(ctx);
  ctx.free(r);
  return std::nullopt;
}

}  // namespace quiba::js::runtime
