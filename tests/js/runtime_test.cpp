/*
 * Tests the script runtime's evaluation entry points: eval_script with its fresh context, a
 * prepared context reused across run_prepared calls, and the user-prelude and header variants.
 * Each case checks an EvalResult's ok flag and text. On success the text is the last expression's
 * value; on failure it is the error's message and stack, the thrown value, an unhandled rejection
 * or the job-limit message. The fixture clears the log buffers around every test, so the err_buf
 * checks see only that test's output. The last tests drive the lower-level helpers for injecting
 * prelude bytecode and formatting values on a prepared context.
 */
#include "js/runtime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json.h"
#include "event_capture.h"
#include "js/logs.h"
#include "net/http_policy.h"

namespace quiba::js::runtime {
namespace {

using testing::EventCapture;

// Logs are cleared on both sides of each test, so a buffer left over from one test cannot satisfy
// another's err_buf check.
class Runtime : public ::testing::Test {
 protected:
  void SetUp() override { logs::clear_all(); }
  void TearDown() override { logs::clear_all(); }
};

// Objects, arrays, symbols, functions and promises all read as "[object]". A string holding a lone
// surrogate gives empty text. Integral doubles print without a fraction and infinities as inf and
// -inf.
TEST_F(Runtime, ResultTextIsTheLastExpressionValue) {
  struct Case {
    const char* script;
    const char* text;
  };
  const Case cases[] = {
      {"1 + 1", "2"},
      {"let x = 1;", "undefined"},
      {"0.1 + 0.2", "0.30000000000000004"},
      {"2.5", "2.5"},
      {"1e21", "1000000000000000000000"},
      {"-7", "-7"},
      {"4.0", "4"},
      {"1/0", "inf"},
      {"-1/0", "-inf"},
      {"0/0", "NaN"},
      {"null", "null"},
      {"true", "true"},
      {"'text'", "text"},
      {"({a: 1})", "[object]"},
      {"[1, 2]", "[object]"},
      {"Symbol('s')", "[object]"},
      {"'a\\uD800b'", ""},
      {"(function f() {})", "[object]"},
      {"Promise.resolve(1)", "[object]"},
  };
  for (const auto& c : cases) {
    EvalResult r = eval_script(c.script);
    EXPECT_TRUE(r.ok) << c.script << ": " << r.text;
    EXPECT_EQ(r.text, c.text) << c.script;
  }
}

// Numbers in results read as in every other message: the one shared number text.
TEST_F(Runtime, NumberResultsUseTheSharedNumberText) {
  // Each number result must equal num_text of the same double, across signed zero, subnormals and
  // the extremes.
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* script;
    double value;
  };
  const Case cases[] = {
      {"0", 0.0},           {"-0", -0.0},          {"3", 3.0},
      {"-2147483648", -2147483648.0},              {"2 ** 31", 2147483648.0},
      {"0.5", 0.5},         {"-2.5", -2.5},        {"1.5 * 3", 4.5},
      {"1e21", 1e21},       {"1e-7", 1e-7},        {"5e-324", 5e-324},
      {"-1.7976931348623157e308", -1.7976931348623157e308},
      {"NaN", std::nan("")}, {"Infinity", inf},    {"-Infinity", -inf},
  };
  for (const auto& c : cases) {
    EvalResult r = eval_script(c.script);
    EXPECT_TRUE(r.ok) << c.script;
    EXPECT_EQ(r.text, quiba::num_text(c.value)) << c.script;
  }
  // These two pin num_text itself: negative zero keeps its sign, and 1e-7 is written out in full
  // rather than in exponent form.
  EXPECT_EQ(eval_script("-0").text, "-0");
  EXPECT_EQ(eval_script("1e-7").text, "0.0000001");
}

// The text starts with the message, then a stack that names the eval_script source. The same text
// plus a newline lands in err_buf. Exactly one structured error log event carries the message.
TEST_F(Runtime, ThrownErrorGivesMessageAndStackAndIsLogged) {
  EventCapture capture;
  EvalResult r = eval_script("function f() {\n  throw new Error('x');\n}\nf();");
  EXPECT_FALSE(r.ok);
  ASSERT_EQ(r.text.rfind("x\n", 0), 0u) << r.text;
  EXPECT_NE(r.text.find("eval_script"), std::string::npos) << r.text;
  EXPECT_EQ(logs::err_buf().text(), r.text + "\n");
  auto logs = capture.logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(logs[0].find("\"level\":\"error\",\"message\":\"x\\n"), std::string::npos) << logs[0];
}

// Non-Error values get an "uncaught" prefix. Strings and objects appear as JSON, symbols and arrow
// functions as their source form.
TEST_F(Runtime, NonErrorThrowsGiveTheThrownValue) {
  const std::pair<const char*, const char*> cases[] = {
      {"throw 'text'", "uncaught \"text\""},
      {"throw 42", "uncaught 42"},
      {"throw {message: 'm'}", "uncaught {\"message\":\"m\"}"},
      {"throw null", "uncaught null"},
      {"throw Symbol()", "uncaught Symbol()"},
      {"throw () => 1", "uncaught () => 1"},
  };
  for (const auto& [code, text] : cases) {
    EvalResult r = eval_script(code);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, text) << code;
  }
}

// With the stack deleted and the message undefined, the text begins "unknown error". Only those 13
// characters are compared because more may follow.
TEST_F(Runtime, ErrorWithoutUsableMessageIsUnknownError) {
  EvalResult r = eval_script("const e = new Error('m'); delete e.stack; e.message = undefined; throw e;");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text.substr(0, 13), "unknown error");
}

// Only strict code throws on assignment to an undeclared name; sloppy code would create a global
// instead.
TEST_F(Runtime, ScriptsAreStrict) {
  EvalResult r = eval_script("undeclared = 1;");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text.rfind("undeclared is not defined\n", 0), 0u) << r.text;
}

// An unhandled rejection fails the evaluation even after the script finished normally. Logs are
// cleared before the second run so err_buf holds only its text. The first rejection is shown with
// its message and stack, and the others are only counted, as "(and N more)".
TEST_F(Runtime, UnhandledRejections) {
  EvalResult one = eval_script("Promise.reject(7); 1");
  EXPECT_FALSE(one.ok);
  EXPECT_EQ(one.text, "unhandled promise rejection: 7");

  logs::clear_all();
  EvalResult two = eval_script("Promise.reject(new Error('a')); Promise.reject(7);");
  EXPECT_FALSE(two.ok);
  ASSERT_EQ(two.text.rfind("unhandled promise rejection: a\n", 0), 0u) << two.text;
  EXPECT_NE(two.text.find("eval_script"), std::string::npos);
  EXPECT_EQ(two.text.substr(two.text.size() - 13), " (and 1 more)") << two.text;
  EXPECT_EQ(logs::err_buf().text(), two.text + "\n");

  EvalResult three = eval_script("Promise.reject(1); Promise.reject(2); Promise.reject(3);");
  EXPECT_EQ(three.text, "unhandled promise rejection: 1 (and 2 more)");
}

// A rejection caught in the same turn is not reported, so rejections are judged after the job
// queue has drained.
TEST_F(Runtime, RejectionsHandledLaterAreNotReported) {
  EvalResult r = eval_script("const p = Promise.reject(new Error('late')); p.catch(() => {}); 'ok'");
  EXPECT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "ok");
  // Handled in a later job, after the rejection was first reported.
  EvalResult later = eval_script(
      "const q = Promise.reject(3);\n"
      "Promise.resolve().then(() => q.catch(() => {}));\n"
      "'fine'");
  EXPECT_TRUE(later.ok) << later.text;
  // An async function that throws into an awaited, caught promise.
  EvalResult awaited = eval_script("(async () => { try { await Promise.reject(1) } catch (e) {} })(); 5");
  EXPECT_TRUE(awaited.ok) << awaited.text;
}

// When the script itself throws, only the throw is reported and a pending rejection is not
// mentioned.
TEST_F(Runtime, ThrowAfterARejectedPromiseReportsOnlyTheThrow) {
  EvalResult r = eval_script("Promise.reject(7); throw new Error('first');");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text.rfind("first\n", 0), 0u) << r.text;
  EXPECT_EQ(r.text.find("unhandled"), std::string::npos);
}

// Work dropped at the limit is a failure of the evaluation, never a success.
TEST_F(Runtime, PendingJobsStopAtTheLimitWithAnError) {
  // Counted inside one preparation: the second run reads the counter before
  // its own jobs run, and the chain ends before it reaches the limit again.
  PrepareResult p = prepare("");
  // One prepared context keeps globalThis.n across the run_prepared calls.
  ASSERT_TRUE(p.prepared) << p.error;
  EvalResult first = run_prepared(
      *p.prepared, "globalThis.n = 0; function s() { if (++n < 70000) Promise.resolve().then(s); } s(); 0");
  EXPECT_FALSE(first.ok);
  EXPECT_EQ(first.text, "stopped after 65536 pending jobs, the limit; the jobs still queued were dropped");
  EvalResult count = run_prepared(*p.prepared, "n");
  EXPECT_TRUE(count.ok) << count.text;
  // One synchronous call, then at most 65,536 jobs.
  EXPECT_EQ(count.text, "65537");
  // Exactly the limit, with nothing left over, is no failure.
  EXPECT_TRUE(run_prepared(*p.prepared, "n = 0; function t() { if (++n < 65537) Promise.resolve().then(t); } t(); 0").ok);
}

// A collected script object's handle is freed by a job of its own; those
// jobs are no runaway chain, however many handles a script went through,
// while a chain that makes a handle at every step still stops, whether it
// frees the handle or keeps it.
TEST_F(Runtime, FinalisationJobsOfHandlesDoNotCountAgainstTheLimit) {
  // The first two cases (clones freed in a loop, or left for collection) must finish. The two job
  // chains must stop at the limit, whether each step frees its clone or keeps it.
  const std::string img = "const img = Engine.createImage(2, 2, 'red');\nlet n = 0;\nconst kept = [];\n";
  struct Case {
    std::string script;
    bool ok;
  } cases[] = {
      {img + "for (let k = 0; k < 70000; ++k) { const t = img.clone(); t.free(); }\nimg.free(); 'done'", true},
      {img + "for (let k = 0; k < 70000; ++k) img.clone();\n'done'", true},
      {img + "function s() { const t = img.clone(); t.free(); if (++n < 140000) Promise.resolve().then(s); }\n"
             "s(); 'done'",
       false},
      {img + "function s() { kept.push(img.clone()); if (++n < 70000) Promise.resolve().then(s); }\ns(); 'done'",
       false},
  };
  for (const Case& c : cases) {
    const EvalResult r = eval_script(c.script);
    EXPECT_EQ(r.ok, c.ok) << r.text << "\n" << c.script;
    if (c.ok) EXPECT_EQ(r.text, "done");
    else EXPECT_EQ(r.text.rfind("stopped after ", 0), 0u) << r.text;
  }
}

// A job queued before the throw still runs. A second run on the same context sees what the job
// pushed.
TEST_F(Runtime, JobsRunAfterTheScriptAndAfterAFailure) {
  PrepareResult p = prepare("");
  ASSERT_TRUE(p.prepared);
  EvalResult r = run_prepared(*p.prepared, "globalThis.seen = []; Promise.resolve().then(() => seen.push('job')); throw 1;");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(run_prepared(*p.prepared, "seen.join()").text, "job");
}

// Every eval_script gets its own context, so neither a globalThis property nor a var survives to
// the next one.
TEST_F(Runtime, EvaluationsDoNotShareGlobals) {
  EXPECT_TRUE(eval_script("globalThis.leak = 1; var v = 2; 0").ok);
  EXPECT_EQ(eval_script("typeof leak + typeof v").text, "undefinedundefined");
}

TEST_F(Runtime, AllowListIsReplacedOnEveryEvaluation) {
  // Marker lines may be indented. Hosts are trimmed and empty items dropped. The next evaluation,
  // which has no marker lines, empties the list.
  EXPECT_TRUE(eval_script("//!HTTP_ALLOW: a.example, *.b.example\n  //!HTTP_ALLOW:c.example,, \n0").ok);
  EXPECT_EQ(net::script_allow_list(), (std::vector<std::string>{"a.example", "*.b.example", "c.example"}));
  EXPECT_TRUE(eval_script("0").ok);
  EXPECT_TRUE(net::script_allow_list().empty());
}

TEST_F(Runtime, AllowListLineRule) {
  // Only a line that starts with the marker, after optional whitespace, counts; one with code
  // before it is ignored. The trailing space and \r are trimmed, and a marker with nothing after
  // it adds no host.
  EXPECT_EQ(script_allow_list("x //!HTTP_ALLOW: no\n\t//!HTTP_ALLOW: yes \r\n//!HTTP_ALLOW:"),
            (std::vector<std::string>{"yes"}));
  EXPECT_TRUE(script_allow_list("").empty());
  EXPECT_EQ(script_allow_list("//!HTTP_ALLOW: one , two"), (std::vector<std::string>{"one", "two"}));
}

TEST_F(Runtime, UserPreludeRunsBeforeTheScriptInTheSameScope) {
  // A const declared in the prelude is visible to the script, so both run in one scope.
  EvalResult r = eval_with_user_prelude("const helper = (x) => x * 3;", "helper(4)");
  EXPECT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "12");
}

TEST_F(Runtime, FailingUserPreludeStopsBeforeTheScript) {
  // A prelude error gets the "user-prelude: " prefix and is logged, and the script never runs. A
  // non-Error throw reads "user-prelude: uncaught 5".
  EvalResult r = eval_with_user_prelude("throw new Error('bad addon');", "globalThis.ran = 1; 'ran'");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text.rfind("user-prelude: bad addon\n", 0), 0u) << r.text;
  EXPECT_EQ(logs::err_buf().text(), r.text + "\n");
  EvalResult generic = eval_with_user_prelude("throw 5;", "1");
  EXPECT_EQ(generic.text, "user-prelude: uncaught 5");
}

// The runner's header of constants runs ahead of the script in the same
// scope, and positions in errors count from the script's own first line and
// column, whatever the header holds.
TEST_F(Runtime, HeaderConstantsReachTheScriptAndLeavePositionsAlone) {
  // Four constants, one of them holding an escaped newline that must reach the script as a real
  // newline.
  const std::string header = "const IN = \"IN\";\nconst OUT = \"OUT\";\nconst N = 42;\nconst S = \"a\\nb\";\n";
  EvalResult r = eval_with_header("", header, "[IN, OUT, N, S].join('|')");
  EXPECT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "IN|OUT|42|a\nb");
  const struct {
    const char* script;
    const char* position;
    bool fails_alone;  // also without the header
  } cases[] = {
      {"// one\n// two\nnull.x;\n", "eval_script:3:1", true},                        // a runtime error
      {"function f() {\n  throw new Error('x');\n}\nf();\n", "eval_script:2:13", true},  // inside a function
      {"\n\n\n  let v = ;\n", "eval_script:4:11", true},                                // a syntax error
      {"\nlet N = 1;\n", "eval_script:2:", false},                                    // a clash with the header
  };
  // Columns count from 1, e.g. "  let v = ;" puts the ";" at column 11. The clash case fails only
  // with the header, because N is declared twice, so only its line is checked.
  for (const auto& c : cases) {
    EvalResult e = eval_with_header("", header, c.script);
    EXPECT_FALSE(e.ok) << c.script;
    EXPECT_NE(e.text.find(c.position), std::string::npos) << c.script << " gave " << e.text;
    // The same text without the header: the same position.
    if (c.fails_alone) {
      EXPECT_NE(eval_script(c.script).text.find(c.position), std::string::npos) << c.script;
    }
  }
}

TEST_F(Runtime, FreshContextHasConsoleEngineAndVersion) {
  // A fresh context already carries console.log, the print native, Engine.version and the progress
  // natives.
  EvalResult r = eval_script("[typeof console.log, typeof __js_print, Engine.version, typeof Engine._progressStart].join()");
  EXPECT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "function,function,2.21.0,function");
}

TEST_F(Runtime, DeepRecursionIsAnOrdinaryError) {
  // Runaway recursion becomes a catchable error with its message and stack, and the next
  // evaluation still works.
  EvalResult r = eval_script("function f() { return f(); } f();");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text.rfind("Maximum call stack size exceeded\n", 0), 0u) << r.text;
  EXPECT_TRUE(eval_script("1").ok);
}

TEST_F(Runtime, PreludeFailures) {
  PrepareResult p = prepare("");
  ASSERT_TRUE(p.prepared);
  qjs::Context& ctx = *p.prepared->context;
  // Bytes that are no bytecode: the engine's error.
  std::vector<uint8_t> junk(16, 0x5A);
  auto junk_err = inject_engine_prelude(ctx, junk);
  ASSERT_TRUE(junk_err.has_value());
  EXPECT_FALSE(junk_err->empty());

  // A compile-only eval gives a function object, which write_object serialises as bytecode. The
  // value is freed before the bytes are returned.
  auto compile = [&](const char* src) {
    qjs::Value fn = ctx.eval(src, "prelude", qjs::kEvalGlobal | qjs::kEvalCompileOnly);
    auto bytes = ctx.write_object(fn, qjs::kWriteBytecode);
    ctx.free(fn);
    return bytes.value();
  };
  auto thrown = inject_engine_prelude(ctx, compile("throw new Error('prelude broke')"));
  ASSERT_TRUE(thrown.has_value());
  EXPECT_EQ(thrown->rfind("prelude broke\n", 0), 0u) << *thrown;
  // inject_engine_prelude returns nullopt on success. A thrown non-Error gives a fixed text
  // instead of the value.
  EXPECT_EQ(inject_engine_prelude(ctx, compile("throw 3")), "prelude bytecode eval failed");
  EXPECT_EQ(inject_engine_prelude(ctx, compile("globalThis.fine = 1")), std::nullopt);
}

TEST_F(Runtime, FormatAndValueToString) {
  PrepareResult p = prepare("");
  ASSERT_TRUE(p.prepared);
  qjs::Context& ctx = *p.prepared->context;
  // An Error with an empty stack formats to its message alone. A plain object that only has a
  // message is not treated as an error, which gives nullopt.
  qjs::Value err = ctx.eval("const e = new TypeError('t'); e.stack = ''; e", "x", 0);
  EXPECT_EQ(format_js_exception(ctx, err), "t");
  ctx.free(err);
  qjs::Value plain = ctx.eval("({message: 'not an error'})", "x", 0);
  EXPECT_EQ(format_js_exception(ctx, plain), std::nullopt);
  ctx.free(plain);
  // value_to_string follows the same number text: negative zero keeps its sign and small values
  // are written in full.
  EXPECT_EQ(value_to_string(ctx, qjs::new_float64(-0.0)), "-0");
  EXPECT_EQ(value_to_string(ctx, qjs::new_float64(1e-7)), "0.0000001");
}

}  // namespace
}  // namespace quiba::js::runtime
