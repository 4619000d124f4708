/*
 * Tests the engine's Runtime, Context and Value API: scalar tags, strings, exceptions, host
 * functions, the job queue and rejection tracker, interrupts, bytecode, memory limits, and traps
 * raised through `guarded`. Most tests use the `Engine` fixture, which builds one runtime and then
 * one context from it. Its `run` helper evaluates a script and turns the result, or the thrown
 * value, into a string. The other tests build their own instances to check address space, faults
 * in natives and threads. A trapped runtime refuses all further work, so tests that trap call
 * `make` again when they need a live instance.
 */
#include "engine/qjs.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "qjs_w2c.h"

namespace quiba::js::qjs {
namespace {

class Engine : public ::testing::Test {
 protected:
  void SetUp() override { make(RuntimeOptions{}); }
  // Drops the context before the runtime, in the same order as TearDown, then builds a new pair
  // from `options`. A failed create leaves its message in `err`, which the assertion prints.
  void make(const RuntimeOptions& options) {
    ctx.reset();
    rt.reset();
    std::string err;
    rt = Runtime::create(options, err);
    ASSERT_TRUE(rt) << err;
    ctx = rt->new_context(err);
    ASSERT_TRUE(ctx) << err;
  }
  void TearDown() override {
    ctx.reset();
    rt.reset();
  }
  // Evaluates and returns the string conversion of the result, or
  // "throw: <message>" when it throws.
  std::string run(std::string_view src) {
    // Strict global evaluation makes assigning an undeclared name a ReferenceError, as the `x = 1`
    // case checks. When `to_string` gives no value, the result reads "?".
    Value v = ctx->eval(src, "eval_script", kEvalGlobal | kEvalStrict);
    if (is_exception(v)) {
      // The pending exception is taken out, converted and freed, so no exception stays pending
      // between calls to `run`.
      Value e = ctx->get_exception();
      auto s = ctx->to_string(e);
      ctx->free(e);
      return "throw: " + s.value_or("?");
    }
    auto s = ctx->to_string(v);
    ctx->free(v);
    return s.value_or("?");
  }
  std::unique_ptr<Runtime> rt;
  std::unique_ptr<Context> ctx;
};

TEST_F(Engine, VersionIsTheEnginesOwn) { EXPECT_EQ(rt->version(), "0.16.2"); }

TEST_F(Engine, ValueTagsMatchTheEngine) {
  struct Case {
    const char* src;
    int32_t tag;
  };
  // The tag follows the value, not its spelling. 42 is an int, while -0, NaN, 0.5 and 1e300 are
  // all float64, and `1n` is a short BigInt.
  const Case cases[] = {
      {"42", tag::kInt},          {"0.5", tag::kFloat64},  {"-0", tag::kFloat64},   {"true", tag::kBool},
      {"null", tag::kNull},       {"undefined", tag::kUndefined}, {"'s'", tag::kString}, {"({})", tag::kObject},
      {"Symbol()", tag::kSymbol}, {"1n", tag::kShortBigInt}, {"NaN", tag::kFloat64}, {"1e300", tag::kFloat64},
  };
  for (const auto& c : cases) {
    Value v = ctx->eval(c.src, "t", 0);
    EXPECT_EQ(value_tag(v), c.tag) << c.src;
    ctx->free(v);
  }
  // The double payload is read back bit-exact: 0.1 + 0.2 is 0.30000000000000004, not 0.3, and -0
  // keeps its sign bit, which `==` alone could not show.
  Value d = ctx->eval("0.1 + 0.2", "t", 0);
  EXPECT_EQ(get_float64(d), 0.1 + 0.2);
  Value nz = ctx->eval("-0", "t", 0);
  EXPECT_TRUE(std::signbit(get_float64(nz)));
  Value big = ctx->eval("-1e300", "t", 0);
  EXPECT_EQ(get_float64(big), -1e300);
}

TEST_F(Engine, NumbersMadeHereReadBackInScripts) {
  Value g = ctx->global_object();
  ASSERT_TRUE(ctx->set_property(g, "a", new_number(3.0)));
  ASSERT_TRUE(ctx->set_property(g, "b", new_number(-0.0)));
  ASSERT_TRUE(ctx->set_property(g, "c", new_float64(std::numeric_limits<double>::quiet_NaN())));
  ASSERT_TRUE(ctx->set_property(g, "d", new_float64(2.5)));
  ASSERT_TRUE(ctx->set_property(g, "e", new_number(1e21)));
  ctx->free(g);
  // `new_number` picks the tag: 3.0 is stored as an int, but -0.0 stays float64 so that the sign
  // survives.
  EXPECT_TRUE(is_int(new_number(3.0)));
  EXPECT_TRUE(is_float64(new_number(-0.0)));
  EXPECT_EQ(run("[a === 3, Object.is(b, -0), Number.isNaN(c), d * 2, e === 1e21].join()"),
            "true,true,true,5,true");
}

TEST_F(Engine, StringsRoundTripThroughLinearMemory) {
  // The inputs cover the empty string, 2-, 3- and 4-byte UTF-8 characters, and an embedded NUL,
  // kept by giving the length 3 explicitly. A 100000-byte string checks that long text is not
  // truncated.
  const std::string texts[] = {"", "plain", "ü€𝄞", std::string("a\0b", 3), std::string(100000, 'x')};
  for (const auto& t : texts) {
    Value s = ctx->new_string(t);
    ASSERT_TRUE(is_string(s));
    EXPECT_EQ(ctx->string_of(s), t);
    ctx->free(s);
  }
  Value s = ctx->new_string("ü€𝄞");
  ASSERT_TRUE(ctx->set_global("s", s));
  // In UTF-16, ü and € take one unit each and the clef takes two, so the length is 1 + 1 + 2 = 4.
  EXPECT_EQ(run("s.length"), "4");  // the clef is a surrogate pair
  // A non-string value gives no text: it is not converted.
  EXPECT_FALSE(ctx->string_of(new_int32(1)).has_value());
}

TEST_F(Engine, EvalErrorsCarryMessageAndStack) {
  Value v = ctx->eval("function f() { throw new Error('boom'); }\nf();", "eval_script", kEvalStrict);
  ASSERT_TRUE(is_exception(v));
  Value e = ctx->get_exception();
  ExceptionInfo info = ctx->exception_info(e);
  EXPECT_TRUE(info.is_error);
  EXPECT_EQ(info.message, "boom");
  ASSERT_TRUE(info.stack.has_value());
  // The stack names both the file name passed to eval and the throwing function.
  EXPECT_NE(info.stack->find("eval_script"), std::string::npos) << *info.stack;
  EXPECT_NE(info.stack->find("at f"), std::string::npos) << *info.stack;
  ctx->free(e);

  EXPECT_EQ(run("x = 1"), "throw: ReferenceError: x is not defined");  // strict mode
  EXPECT_EQ(run("let = ;"), "throw: SyntaxError: variable name expected");

  // A thrown primitive keeps its value (the int 7) and is not an Error. Taking it with
  // `get_exception` leaves nothing pending.
  Value t = ctx->eval("throw 7", "eval_script", 0);
  ASSERT_TRUE(is_exception(t));
  Value seven = ctx->get_exception();
  EXPECT_EQ(seven, new_int32(7));
  EXPECT_FALSE(ctx->exception_info(seven).is_error);
  EXPECT_FALSE(ctx->has_exception());
}

TEST_F(Engine, HostFunctionsSeeArgumentsAndThis) {
  int calls = 0;
  // `self` is the call's `this` and `args` holds only the arguments actually passed. The result
  // string counts them, then adds each one and this.tag.
  Value fn = ctx->new_function("probe", 2, [&](Context& c, Value self, std::span<const Value> args) -> Value {
    ++calls;
    std::string out = std::to_string(args.size());
    for (Value a : args) out += ":" + c.to_string(a).value_or("?");
    Value tag = c.get_property(self, "tag");
    out += "|" + c.to_string(tag).value_or("?");
    c.free(tag);
    return c.new_string(out);
  });
  ASSERT_TRUE(is_object(fn));
  ASSERT_TRUE(ctx->set_global("probe", fn));
  EXPECT_EQ(run("probe.call({tag: 't'}, 1, 'x', null)"), "3:1:x:null|t");
  EXPECT_EQ(run("probe.call({tag: 'u'})"), "0|u");  // missing arguments are visible as such
  EXPECT_EQ(run("typeof probe"), "function");
  EXPECT_EQ(calls, 2);
}

TEST_F(Engine, HostFunctionsRaiseTheEnginesErrors) {
  Value fn = ctx->new_function("strict", 1, [](Context& c, Value, std::span<const Value> args) -> Value {
    if (args.empty() || !is_string(args[0])) return c.throw_type_error("strict: expected a string");
    return c.dup(args[0]);
  });
  ctx->set_global("strict", fn);
  Value boom = ctx->new_function("boom", 0, [](Context&, Value, std::span<const Value>) -> Value {
    throw std::runtime_error("native failure");
  });
  ctx->set_global("boom", boom);
  EXPECT_EQ(run("strict('a')"), "a");
  EXPECT_EQ(run("strict(1)"), "throw: TypeError: strict: expected a string");
  EXPECT_EQ(run("try { strict() } catch (e) { (e instanceof TypeError) + ' ' + e.stack.includes('eval_script') }"),
            "true true");
  // A C++ exception escaping a host function reaches the script as an InternalError carrying the
  // exception's `what()` text.
  EXPECT_EQ(run("boom()"), "throw: InternalError: native failure");
  // A long message is not cut.
  std::string long_msg(1000, 'm');
  // Called outside any host function, `throw_type_error` still leaves the error pending and
  // returns the exception marker.
  Value e = ctx->throw_type_error(long_msg);
  EXPECT_TRUE(is_exception(e));
  Value got = ctx->get_exception();
  EXPECT_EQ(ctx->exception_info(got).message, long_msg);
  ctx->free(got);
}

TEST_F(Engine, PendingJobsRunToTheLimit) {
  // `then` callbacks run only as jobs, never during eval, so the log is still empty when the
  // script ends. The two chained callbacks are two jobs, hence the count of 2.
  EXPECT_EQ(run("globalThis.log = []; Promise.resolve(1).then(v => log.push(v)).then(() => log.push(2)); log.length"),
            "0");
  EXPECT_TRUE(rt->is_job_pending());
  EXPECT_EQ(rt->run_pending_jobs(1000), 2u);
  EXPECT_EQ(run("log.join()"), "1,2");
  EXPECT_FALSE(rt->is_job_pending());

  run("globalThis.n = 0; let p = Promise.resolve(); for (let i = 0; i < 50; i++) p = p.then(() => n++);");
  // Each of the 50 chained `then`s queues the next only when it runs. The limit of 10 stops after
  // ten jobs, with n at 10.
  EXPECT_EQ(rt->run_pending_jobs(10), 10u);
  EXPECT_EQ(run("n"), "10");
  // A job that throws is cleared and the queue goes on.
  run("queueMicrotask(() => { throw new Error('job'); }); queueMicrotask(() => { globalThis.after = 1; });");
  rt->run_pending_jobs(1000);
  EXPECT_EQ(run("after"), "1");
  EXPECT_FALSE(ctx->has_exception());
}

TEST_F(Engine, RejectionTrackerSeesUnhandledAndHandledLater) {
  std::vector<std::string> events;
  // The tracker gets the promise, the reason and whether a handler exists. Rejecting with no
  // handler reports unhandled:7, and the later `catch` reports handled:7. The third promise,
  // caught in the same script, may add more events, so only the first two are checked.
  rt->set_rejection_tracker([&](Context& c, Value promise, Value reason, bool handled) {
    EXPECT_TRUE(c.is_promise(promise));
    events.push_back((handled ? "handled:" : "unhandled:") + c.to_string(reason).value_or("?"));
  });
  run("globalThis.p = Promise.reject(7);");
  rt->run_pending_jobs(100);
  run("p.catch(() => {});");
  rt->run_pending_jobs(100);
  run("Promise.reject(new Error('e')).catch(() => {});");
  rt->run_pending_jobs(100);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0], "unhandled:7");
  EXPECT_EQ(events[1], "handled:7");
}

TEST_F(Engine, InterruptHandlerStopsALoop) {
  int polls = 0;
  // The handler answers true from its fourth poll on, and the endless loop ends with
  // "interrupted". Passing nullptr removes the handler, and evaluation works normally again.
  rt->set_interrupt_handler([&] { return ++polls > 3; });
  EXPECT_EQ(run("for (;;) {}"), "throw: InternalError: interrupted");
  EXPECT_GT(polls, 3);
  rt->set_interrupt_handler(nullptr);
  EXPECT_EQ(run("1 + 1"), "2");
}

TEST_F(Engine, DeepRecursionIsARangeErrorNotATrap) {
  // Running out of stack is an ordinary JS RangeError that the script can catch, and the runtime
  // is not trapped. A 2000-deep recursion still fits afterwards.
  EXPECT_EQ(run("function f() { return f() + 1; } try { f() } catch (e) { e.constructor.name + ': ' + e.message }"),
            "RangeError: Maximum call stack size exceeded");
  EXPECT_FALSE(rt->trapped());
  EXPECT_EQ(run("function g(n) { return n ? g(n - 1) + 1 : 0 } g(2000)"), "2000");
}

TEST_F(Engine, BytecodeRoundTripIntoAFreshInstance) {
  // With compile-only, eval returns the compiled script as a function object without running it.
  // Nothing in it has run yet, so `made` is first set in the fresh instance.
  Value fn = ctx->eval("globalThis.made = 'yes'; [1, 2, 3].map(x => x * 2).join()", "lib",
                       kEvalGlobal | kEvalCompileOnly);
  ASSERT_FALSE(is_exception(fn));
  auto bytes = ctx->write_object(fn, kWriteBytecode);
  ctx->free(fn);
  ASSERT_TRUE(bytes.has_value());
  ASSERT_GT(bytes->size(), 10u);

  // Swapping in a new runtime and context shows the bytecode does not depend on the instance that
  // wrote it.
  make(RuntimeOptions{});
  Value back = ctx->read_object(*bytes, kReadBytecode);
  ASSERT_FALSE(is_exception(back));
  Value result = ctx->eval_function(back);
  EXPECT_EQ(ctx->to_string(result), "2,4,6");
  ctx->free(result);
  EXPECT_EQ(run("made"), "yes");

  // Bytes that are no bytecode are refused with an exception, not a crash.
  std::vector<uint8_t> junk(64, 0xAB);
  Value bad = ctx->read_object(junk, kReadBytecode);
  EXPECT_TRUE(is_exception(bad));
  ctx->clear_exception();
  EXPECT_FALSE(rt->trapped());
}

TEST_F(Engine, MemoryLimitGivesAnExceptionAndTheInstanceGoesOn) {
  make(RuntimeOptions{768 * 1024, 8u << 20});
  // The script allocates until allocation fails. The failure arrives as a catchable error, and the
  // same context keeps evaluating afterwards.
  EXPECT_EQ(run("try { let a = []; for (;;) a.push(new Array(10000).fill(1)); } catch (e) { String(e) }"),
            "InternalError: out of memory");
  EXPECT_EQ(run("[1, 2].length"), "2");
}

TEST_F(Engine, InstancesAreIndependent) {
  run("globalThis.shared = 1");
  std::string err;
  // The second instance does not see the first one's globals. Destroying it leaves the first one
  // working.
  auto rt2 = Runtime::create({}, err);
  ASSERT_TRUE(rt2);
  auto ctx2 = rt2->new_context(err);
  ASSERT_TRUE(ctx2);
  Value v = ctx2->eval("typeof shared", "t", 0);
  EXPECT_EQ(ctx2->to_string(v), "undefined");
  ctx2->free(v);
  ctx2.reset();
  rt2.reset();
  EXPECT_EQ(run("shared"), "1");
}

// Each instance reserves 8 GiB of address space; a batch makes one per item,
// so every byte of it must come back when the instance goes, also after a
// script grew the memory and after a trap.
TEST(EngineMemory, DroppedInstancesGiveBackTheirAddressSpace) {
  // Reads the VmSize line of /proc/self/status, which holds the process's address-space size in
  // kB. `stoll` skips the spaces after the 7-character label and stops at " kB". Returns -1 when
  // the line is missing.
  auto vm_size_kb = [] {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line)) {
      if (line.rfind("VmSize:", 0) == 0) return std::stoll(line.substr(7));
    }
    return -1LL;
  };
  // Each call grows the script's memory by a 64 MiB array (64 << 20 bytes) and, when asked, traps
  // before the instance is dropped.
  auto one = [](bool trap) {
    std::string err;
    auto rt = Runtime::create({}, err);
    ASSERT_TRUE(rt) << err;
    auto ctx = rt->new_context(err);
    ASSERT_TRUE(ctx) << err;
    ctx->free(ctx->eval("globalThis.big = new Uint8Array(64 << 20)", "grow", 0));
    if (trap) {
      EXPECT_FALSE(rt->guarded([&] { Z_quickjsZ_abort(rt->instance()); }));
    }
  };
  one(false);  // first use sets up what stays for the process
  const long long before = vm_size_kb();
  ASSERT_GT(before, 0);
  // Traps on i = 1, 3 and 5: three trapped instances and three clean ones.
  for (int i = 0; i < 6; ++i) one(i % 2 == 1);
  // Six leaked reservations would be 48 GiB; allow for allocator noise.
  EXPECT_LT(vm_size_kb() - before, 1LL << 20) << "KiB of address space kept after six instances";
}

// A fault inside a native (a library whose stack ran out, say) is no trap of
// the engine: jumping out of the middle of the library could leave its locks
// held and hang the process, so the process ends as on any other crash.
TEST(EngineFaults, AFaultInANativeEndsTheProcessRatherThanTrapping) {
  // The threadsafe style re-executes the test binary for the child instead of forking only, since
  // this process has other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child writes to a PROT_NONE page inside a native. The check passes unless the child exits
  // with 0, meaning the fault was taken for a trap and the run went on, or with 3, meaning setup
  // failed. Death by a signal passes.
  EXPECT_EXIT(
      {
        std::string err;
        auto rt = Runtime::create({}, err);
        auto ctx = rt ? rt->new_context(err) : nullptr;
        if (!ctx) std::_Exit(3);
        void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        Value fn = ctx->new_function("crash", 0, [page](Context& c, Value, std::span<const Value>) -> Value {
          *static_cast<volatile int*>(page) = 1;
          return c.dup(kUndefined);
        });
        ctx->set_global("crash", fn);
        ctx->free(ctx->eval("crash()", "crash", 0));
        std::_Exit(0);  // the fault was taken for a trap and the run went on
      },
      [](int status) { return !(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3)); }, "");
}

TEST_F(Engine, ATrapKillsTheInstanceForGood) {
  // `guarded` returns false when its body traps. Afterwards eval, `to_string` and
  // `execute_pending_job` all refuse work on this runtime.
  EXPECT_FALSE(rt->guarded([&] { Z_quickjsZ_abort(rt->instance()); }));
  EXPECT_TRUE(rt->trapped());
  EXPECT_NE(rt->trap_message().find("trap"), std::string::npos);
  EXPECT_TRUE(is_exception(ctx->eval("1", "t", 0)));
  EXPECT_FALSE(ctx->to_string(new_int32(1)).has_value());
  EXPECT_EQ(rt->execute_pending_job(), -1);
  // The next instance is unaffected.
  make(RuntimeOptions{});
  EXPECT_EQ(run("6 * 7"), "42");
}

TEST_F(Engine, ATrapInsideAHostFunctionEndsTheWholeEvaluation) {
  bool after = false;
  // The return value of `guarded` is ignored here: the trap leaves the host function regardless.
  Value fn = ctx->new_function("crash", 0, [&](Context& c, Value, std::span<const Value>) -> Value {
    c.runtime().guarded([&] { Z_quickjsZ_abort(c.runtime().instance()); });
    after = true;  // never reached: the trap unwinds to the outermost call
    return kUndefined;
  });
  ctx->set_global("crash", fn);
  // The script's try/catch does not catch a trap: the whole eval returns an exception.
  Value v = ctx->eval("try { crash() } catch (e) {} 'survived'", "t", 0);
  EXPECT_TRUE(is_exception(v));
  EXPECT_FALSE(after);
  EXPECT_TRUE(rt->trapped());
}

// A native that holds a lock and owned objects calls back into the script,
// and the callback traps: the trap unwinds the native's frames (the lock is
// released, destructors run) and ends the evaluation, both for a trap the
// engine raises itself and for a memory fault inside engine code.
TEST_F(Engine, ATrapInACallbackUnwindsTheNativesFrames) {
  struct Case {
    const char* name;
    std::function<void(Context&)> trap;  // runs inside the callback's native
  };
  const Case cases[] = {
      {"unreachable", [](Context& c) { Z_quickjsZ_abort(c.runtime().instance()); }},
      // The instance's stack pointer moved far past its memory: the next
      // engine frame faults.
      {"fault",
       [](Context& c) {
         *Z_quickjsZ___stack_pointer(c.runtime().instance()) = 0xFFFFFF00u;
         c.free(c.eval("[1, 2, 3].map(x => x * 2)", "t", 0));
       }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A trap kills its instance for good, so each case starts from a new one.
    make(RuntimeOptions{});
    std::mutex lock;
    int destroyed = 0;
    struct Sentinel {
      int* count;
      ~Sentinel() { ++*count; }
    };
    bool after_call = false;
    // The native holds the mutex, a sentinel and heap-owning strings while it calls back into the
    // script. The trap must unwind through all of them.
    Value with_lock = ctx->new_function("withLock", 1, [&](Context& c, Value, std::span<const Value> args) -> Value {
      std::lock_guard<std::mutex> held(lock);
      Sentinel sentinel{&destroyed};
      std::vector<std::string> owned(3, std::string(64, 'x'));
      Value r = c.call(args[0], kUndefined, {});
      after_call = true;  // never reached: the trap does not return here
      return r;
    });
    Value trap = ctx->new_function("trap", 0, [&](Context& c, Value, std::span<const Value>) -> Value {
      c.runtime().guarded([&] { tc.trap(c); });
      return kUndefined;
    });
    ctx->set_global("withLock", with_lock);
    ctx->set_global("trap", trap);
    Value v = ctx->eval("try { withLock(() => { trap(); return 1; }) } catch (e) {} 'survived'", "t", 0);
    EXPECT_TRUE(is_exception(v));
    EXPECT_TRUE(rt->trapped());
    // `rfind` at position 0 is a prefix test: the message must begin with "engine trap: ".
    EXPECT_EQ(rt->trap_message().rfind("engine trap: ", 0), 0u) << rt->trap_message();
    EXPECT_FALSE(after_call);
    // One destructor run means the sentinel was destroyed exactly once during unwinding.
    // `try_lock` succeeds only if the lock_guard released the mutex.
    EXPECT_EQ(destroyed, 1);
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
    // The engine lock was released too: another instance runs at once, also
    // from another thread.
    std::string other;
    std::thread([&] {
      std::string err;
      auto rt2 = Runtime::create({}, err);
      auto ctx2 = rt2 ? rt2->new_context(err) : nullptr;
      // If the other instance cannot be made, `other` stays empty and the check below fails.
      if (!ctx2) return;
      Value r = ctx2->eval("6 * 7", "t", 0);
      other = ctx2->to_string(r).value_or("?");
      ctx2->free(r);
    }).join();
    EXPECT_EQ(other, "42");
  }
}

// A native that swallows every exception around its callback still cannot
// lead back into the trapped instance.
TEST_F(Engine, ANativeThatSwallowsTheTrapDoesNotResumeTheEngine) {
  bool resumed = false;
  // `catch (...)` swallows whatever leaves the callback, yet the eval still ends in an exception
  // and `mark` is never called.
  Value swallow = ctx->new_function("swallow", 1, [&](Context& c, Value, std::span<const Value> args) -> Value {
    try {
      c.free(c.call(args[0], kUndefined, {}));
    } catch (...) {
    }
    return kUndefined;
  });
  Value trap = ctx->new_function("trap", 0, [&](Context& c, Value, std::span<const Value>) -> Value {
    c.runtime().guarded([&] { Z_quickjsZ_abort(c.runtime().instance()); });
    return kUndefined;
  });
  Value mark = ctx->new_function("mark", 0, [&](Context&, Value, std::span<const Value>) -> Value {
    resumed = true;
    return kUndefined;
  });
  ctx->set_global("swallow", swallow);
  ctx->set_global("trap", trap);
  ctx->set_global("mark", mark);
  Value v = ctx->eval("swallow(() => trap()); mark(); 'survived'", "t", 0);
  EXPECT_TRUE(is_exception(v));
  EXPECT_TRUE(rt->trapped());
  EXPECT_FALSE(resumed);
}

TEST(EngineThreads, InstancesOnTwoThreadsStayCorrect) {
  // Each call has its own runtime and runs the same arithmetic loop 20 times. The threaded results
  // must equal runs of the same seeds on one thread, and the two seeds must give different
  // results.
  auto work = [](int seed, std::string* out) {
    std::string err;
    auto rt = Runtime::create({}, err);
    auto ctx = rt->new_context(err);
    for (int round = 0; round < 20; ++round) {
      Value v = ctx->eval("{ let s = " + std::to_string(seed) +
                              "; for (let i = 0; i < 20000; i++) s = (s * 31 + i) % 1000003; s }",
                          "t", 0);
      *out = ctx->to_string(v).value_or("?");
      ctx->free(v);
    }
  };
  std::string a, b, a1, b1;
  std::thread ta(work, 1, &a), tb(work, 2, &b);
  ta.join();
  tb.join();
  work(1, &a1);
  work(2, &b1);
  EXPECT_EQ(a, a1);
  EXPECT_EQ(b, b1);
  EXPECT_NE(a, b);
}

TEST_F(Engine, ModernLanguageFeaturesWork) {
  EXPECT_EQ(run("class A { #x = 1; static s; static { A.s = 2 } get x() { return this.#x } } new A().x + A.s"), "3");
  EXPECT_EQ(run("let o = {a: null}; (o.b?.c ?? 'd') + [1, 2, 3].at(-1)"), "d3");
  EXPECT_EQ(run("typeof WeakRef + typeof FinalizationRegistry"), "functionfunction");
  EXPECT_EQ(run("new Date(0).toISOString()"), "1970-01-01T00:00:00.000Z");
}

}  // namespace
}  // namespace quiba::js::qjs
