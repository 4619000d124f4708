#include "js/runtime.h"

#include <algorithm>
#include <cmath>

#include "base/fill.h"
#include "base/json.h"
#include "base/utf8.h"
#include "js/console.h"
#include "js/logs.h"
#include "js/natives.h"
#include "js/events.h"
#include "js/handles.h"
#include "ops/text/fonts.h"
#include "net/http_policy.h"
#include "prelude/bytecode.h"

namespace quiba::js::runtime {

std::atomic<bool> js_interrupt{false};

namespace {
// Counts the inputs natives handed over; the job loop only compares it.
std::atomic<uint64_t> input_progress{0};
}  // namespace

void note_input_progress() { input_progress.fetch_add(1, std::memory_order_relaxed); }

namespace {

constexpr int kEvalFlags = qjs::kEvalGlobal | qjs::kEvalStrict;

// JSON.stringify(v), or nothing when it throws or gives no text (a
// function, a cycle); no exception stays pending.
std::optional<std::string> json_text(qjs::Context& ctx, qjs::Value v) {
  qjs::Val global(ctx, ctx.global_object());
  qjs::Val json(ctx, ctx.get_property(global.get(), "JSON"));
  qjs::Val stringify(ctx, ctx.get_property(json.get(), "stringify"));
  if (qjs::is_exception(json.get()) || qjs::is_exception(stringify.get()) || !ctx.is_function(stringify.get())) {
    if (ctx.has_exception()) ctx.clear_exception();
    return std::nullopt;
  }
  const qjs::Value args[] = {v};
  qjs::Val r(ctx, ctx.call(stringify.get(), json.get(), args));
  if (qjs::is_exception(r.get())) {
    ctx.clear_exception();
    return std::nullopt;
  }
  return ctx.string_of(r.get());
}

// What a script threw when it is no Error: its value written out, so that
// `throw 42` and `throw {code: 7}` say what they threw.
std::string thrown_value_text(qjs::Context& ctx, qjs::Value thrown) {
  std::string text;
  if (qjs::is_string(thrown)) {
    text = json_quote(value_to_string(ctx, thrown));
  } else if (qjs::is_symbol(thrown)) {
    qjs::Val description(ctx, ctx.get_property(thrown, "description"));
    std::string d;
    if (qjs::is_exception(description.get())) ctx.clear_exception();
    else if (auto s = ctx.string_of(description.get())) d = std::move(*s);
    text = "Symbol(" + d + ")";
  } else if (qjs::is_object(thrown)) {
    if (auto j = json_text(ctx, thrown)) {
      text = std::move(*j);
    } else if (auto s = ctx.to_string(thrown)) {
      text = std::move(*s);
    } else {
      ctx.clear_exception();
      text = "[object]";
    }
  } else {
    text = value_to_string(ctx, thrown);
  }
  return fill(kUncaughtValue, {text});
}

// The message of a thrown value: the Error's text, or the value written out.
std::string thrown_message(qjs::Context& ctx, qjs::Value thrown) {
  if (ctx.trapped()) return ctx.runtime().trap_message();
  if (auto text = format_js_exception(ctx, thrown)) return *text;
  return thrown_value_text(ctx, thrown);
}

// The message of the exception pending after a failed evaluation.
std::string take_thrown_message(qjs::Context& ctx) {
  if (ctx.trapped()) return ctx.runtime().trap_message();
  qjs::Value e = ctx.get_exception();
  std::string msg = thrown_message(ctx, e);
  ctx.free(e);
  return msg;
}

}  // namespace

Prepared::~Prepared() {
  if (context) {
    for (auto& r : *rejections) context->free(r.promise);
    rejections->clear();
  }
  if (runtime) runtime->set_rejection_tracker(nullptr);
  context.reset();
  runtime.reset();
}

std::optional<std::string> format_js_exception(qjs::Context& ctx, qjs::Value value) {
  if (!ctx.is_error(value)) return std::nullopt;
  std::string message(kUnknownError);
  qjs::Value m = ctx.get_property(value, "message");
  if (qjs::is_exception(m)) {
    ctx.clear_exception();
  } else if (!qjs::is_undefined(m)) {
    if (auto s = ctx.to_string(m)) message = std::move(*s);
    else ctx.clear_exception();
  }
  ctx.free(m);
  qjs::Value st = ctx.get_property(value, "stack");
  std::string stack;
  if (qjs::is_exception(st)) ctx.clear_exception();
  else if (auto s = ctx.string_of(st)) stack = std::move(*s);
  ctx.free(st);
  if (stack.empty()) return message;
  return message + "\n" + stack;
}

std::string value_to_string(qjs::Context& ctx, qjs::Value v) {
  if (qjs::is_undefined(v)) return "undefined";
  if (qjs::is_null(v)) return "null";
  if (qjs::is_bool(v)) return qjs::get_bool(v) ? "true" : "false";
  if (qjs::is_int(v)) return num_text(qjs::get_int(v));
  if (qjs::is_float64(v)) return num_text(qjs::get_float64(v));
  if (qjs::is_string(v)) {
    // A string with lone surrogates has no UTF-8 form: it reads as empty.
    std::string s = ctx.string_of(v).value_or(std::string());
    return is_valid_utf8(s) ? s : std::string();
  }
  return "[object]";
}

std::string pending_error_text(qjs::Context& ctx) {
  if (ctx.trapped()) return ctx.runtime().trap_message();
  qjs::Value e = ctx.get_exception();
  std::string text;
  if (auto f = format_js_exception(ctx, e)) {
    text = std::move(*f);
  } else {
    text = ctx.to_string(e).value_or(std::string(kGenericException));
    if (ctx.has_exception()) ctx.clear_exception();
  }
  ctx.free(e);
  return text;
}

std::optional<std::string> inject_engine_prelude(qjs::Context& ctx, std::span<const uint8_t> bytecode) {
  qjs::Value fn = ctx.read_object(bytecode, qjs::kReadBytecode);
  if (qjs::is_exception(fn)) return pending_error_text(ctx);
  qjs::Value r = ctx.eval_function(fn);
  if (qjs::is_exception(r)) {
    if (ctx.trapped()) return ctx.runtime().trap_message();
    qjs::Value e = ctx.get_exception();
    auto text = format_js_exception(ctx, e);
    ctx.free(e);
    return text ? *text : std::string(kPreludeEvalFailed);
  }
  ctx.free(r);
  return std::nullopt;
}

std::optional<std::string> inject_engine_prelude(qjs::Context& ctx) {
  return inject_engine_prelude(ctx, prelude::bytecode());
}

namespace {

// What the text and SVG renderers complain of reaches the script's log as a
// warning (and nothing at all under --silent, where no one listens).
void renderer_warning(std::string_view message) { events::emit_log("warn", message); }

}  // namespace

std::optional<std::string> inject_engine(qjs::Context& ctx) {
  ::ops::text::set_warning_sink(&renderer_warning);
  qjs::Value engine = ctx.new_object();
  if (qjs::is_exception(engine)) return pending_error_text(ctx);
  qjs::Val hold(ctx, engine);
  if (!ctx.set_property(engine, "version", ctx.new_string(kEngineVersion))) return pending_error_text(ctx);
  // Every implemented native in table order; the provenance natives have
  // their rows after _readWatermark like all others.
  for (const natives::NativeRow& row : natives::native_table()) {
    if (!row.fn) continue;
    const natives::NativeRow* bound = &row;
    qjs::Value f = ctx.new_function(row.name, natives::required_args(row),
                                    [bound](qjs::Context& c, qjs::Value, std::span<const qjs::Value> args) {
                                      return natives::call_native(c, *bound, args);
                                    });
    if (qjs::is_exception(f)) return pending_error_text(ctx);
    if (!ctx.set_property(engine, row.name, f)) return pending_error_text(ctx);
  }
  if (!ctx.set_global("Engine", hold.release())) return pending_error_text(ctx);
  return inject_engine_prelude(ctx);
}

std::vector<std::string> script_allow_list(std::string_view script) {
  std::vector<std::string> hosts;
  size_t pos = 0;
  while (pos <= script.size()) {
    size_t nl = script.find('\n', pos);
    std::string_view line = script.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    line = trim_white_start(line);
    if (line.substr(0, kAllowLinePrefix.size()) == kAllowLinePrefix) {
      std::string_view rest = line.substr(kAllowLinePrefix.size());
      size_t p = 0;
      while (true) {
        size_t comma = rest.find(',', p);
        std::string_view piece = trim_white(rest.substr(p, comma == std::string_view::npos ? std::string_view::npos : comma - p));
        if (!piece.empty()) hosts.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        p = comma + 1;
      }
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return hosts;
}

PrepareResult prepare(const std::string& user_prelude) {
  PrepareResult out;
  js_interrupt.store(false);
  auto p = std::make_unique<Prepared>();
  std::string err;
  p->runtime = qjs::Runtime::create(qjs::RuntimeOptions{}, err);
  if (!p->runtime) {
    out.error = fill(kRuntimeFailed, {err});
    return out;
  }
  p->runtime->set_interrupt_handler([] { return js_interrupt.load(); });
  std::shared_ptr<std::vector<Rejection>> rejections = p->rejections;
  p->runtime->set_rejection_tracker([rejections](qjs::Context& c, qjs::Value promise, qjs::Value reason, bool handled) {
    if (handled) {
      for (auto it = rejections->begin(); it != rejections->end();) {
        if (it->promise == promise) {
          c.free(it->promise);
          it = rejections->erase(it);
        } else {
          ++it;
        }
      }
      return;
    }
    std::string message;
    if (auto text = format_js_exception(c, reason)) message = std::move(*text);
    else message = value_to_string(c, reason);
    rejections->push_back(Rejection{c.dup(promise), std::move(message)});
  });
  p->context = p->runtime->new_context(err);
  if (!p->context) {
    out.error = fill(kContextFailed, {err});
    return out;
  }
  qjs::Context& ctx = *p->context;
  if (auto e = inject_console(ctx)) {
    out.error = *e;
    return out;
  }
  if (auto e = inject_engine(ctx)) {
    out.error = *e;
    return out;
  }
  if (!user_prelude.empty()) {
    qjs::Value r = ctx.eval(user_prelude, kScriptFileName, kEvalFlags);
    if (qjs::is_exception(r)) {
      std::string text = fill(kUserPreludeFailed, {take_thrown_message(ctx)});
      logs::append_error(text);
      out.error = text;
      return out;
    }
    ctx.free(r);
  }
  out.prepared = std::move(p);
  return out;
}

EvalResult run_prepared(Prepared& prepared, const std::string& script, const std::string& header) {
  qjs::Context& ctx = *prepared.context;
  // No allow-list of an earlier evaluation may survive: always set it. Its
  // patterns are compared with hosts in their ASCII form, so they are
  // converted the same way; one that cannot be is refused before the script
  // runs.
  auto allow = net::ascii_host_patterns(script_allow_list(script));
  if (!allow.ok()) {
    net::set_script_allow_list({});
    return EvalResult{false, fill(kAllowLineRefused, {allow.error()})};
  }
  net::set_script_allow_list(std::move(allow).value());

  EvalResult result;
  bool failed = false;
  const uint64_t freed_before = ::js::handles::freed_count();
  // Header and script are one text whose first script line counts as line
  // 1, so that positions are the script's own. The engine takes a first line
  // of 0 for "none given" (and counts from 1 then): one empty line ahead of
  // the header keeps the header's first line below 0.
  qjs::Value v = qjs::kUndefined;
  if (header.empty()) {
    v = ctx.eval(script, kScriptFileName, kEvalFlags);
  } else {
    const std::string source = "\n" + header + script;
    const int header_lines = int(std::count(source.begin(), source.end() - std::ptrdiff_t(script.size()), '\n'));
    v = ctx.eval(source, kScriptFileName, kEvalFlags, 1 - header_lines);
  }
  if (qjs::is_exception(v)) {
    failed = true;
    result.text = take_thrown_message(ctx);
    logs::append_error(result.text);
  } else {
    result.ok = true;
    result.text = value_to_string(ctx, v);
    ctx.free(v);
  }

  // Also after a failed evaluation; jobs left after the limit die with the
  // runtime. A job's exception is dropped: rejections come via the tracker.
  // The limit counts the jobs since the last input a native handed over,
  // beyond one finalisation job for each handle freed meanwhile.
  uint64_t since_input = 0;
  uint64_t seen = input_progress.load();
  bool stopped = false;
  while (prepared.runtime->execute_pending_job() > 0) {
    const uint64_t now = input_progress.load();
    if (now != seen) {
      seen = now;
      since_input = 0;
    } else if (++since_input >= kMaxPendingJobs + (::js::handles::freed_count() - freed_before)) {
      stopped = prepared.runtime->is_job_pending();
      break;
    }
  }
  // Work was dropped: that is no success, whatever else happened.
  if (stopped && !ctx.trapped() && !failed) {
    failed = true;
    result.ok = false;
    result.text = fill(kJobsDropped, {std::to_string(since_input)});
    logs::append_error(result.text);
  }

  std::vector<Rejection> rejections;
  rejections.swap(*prepared.rejections);
  if (!failed && !rejections.empty()) {
    std::string extra;
    if (rejections.size() > 1) extra = fill(kMoreRejections, {std::to_string(rejections.size() - 1)});
    result.ok = false;
    result.text = fill(kUnhandledRejection, {rejections.front().message, extra});
    logs::append_error(result.text);
  }
  for (auto& r : rejections) ctx.free(r.promise);
  if (!failed && result.ok && ctx.trapped()) {
    // The instance died in a pending job: that is no success.
    result.ok = false;
    result.text = ctx.runtime().trap_message();
    logs::append_error(result.text);
  }
  return result;
}

EvalResult eval_with_user_prelude(const std::string& user_prelude, const std::string& script) {
  return eval_with_header(user_prelude, std::string(), script);
}

EvalResult eval_with_header(const std::string& user_prelude, const std::string& header, const std::string& script) {
  PrepareResult p = prepare(user_prelude);
  if (!p.prepared) return EvalResult{false, p.error};
  EvalResult r = run_prepared(*p.prepared, script, header);
  p.prepared.reset();
  return r;
}

EvalResult eval_script(const std::string& script) { return eval_with_user_prelude(std::string(), script); }

}  // namespace quiba::js::runtime
