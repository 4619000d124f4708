#include "engine/qjs.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <mutex>
#include <optional>
#include <random>

#include <sys/mman.h>
#include <unistd.h>

#include "base/memory.h"
#include "qjs_w2c.h"
#include "wasm-rt.h"

extern "C" {
// The runtime's trap target (wasm-rt-impl.c). Traps longjmp here.
extern jmp_buf wasm_rt_jmp_buf;
}

// The import "modules" of the engine instance: both only lead back to the
// Runtime that owns the instance.
struct Z_env_instance_t {
  quiba::js::qjs::Runtime* rt;
};
struct Z_wasi_snapshot_preview1_instance_t {
  quiba::js::qjs::Runtime* rt;
};

namespace quiba::js::qjs {

namespace {

// JS_CFUNC_generic_magic: the host-function trampoline gets the index of the
// C++ function as its magic number.
constexpr uint32_t kCFuncGenericMagic = 1;
// The engine keeps the magic number in 16 bits.
constexpr size_t kMaxHostFunctions = 32767;
// What wasm-rt reserves for an instance's memory (8 GiB, guard pages included).
constexpr size_t kMemoryReservation = size_t(kInstanceAddressSpace);
static_assert(kInstanceAddressSpace == 0x200000000ull);

// Set when wasm-rt gave up on a reservation inside a guarded call (see
// quiba_wasm_rt_abort below).
thread_local bool t_reservation_failed = false;

// Depth of trap-protected engine calls on this thread (all runtimes).
thread_local int t_guard_depth = 0;
// Whether the innermost of those calls is in host code (a native, the
// interrupt handler, the rejection tracker) rather than in engine code.
thread_local bool t_in_host = false;

// Function types of the three table entries every instance gets.
uint32_t g_type_host_fn = 0;     // (ctx, this, argc, argv, magic) -> JSValue
uint32_t g_type_interrupt = 0;   // (rt, opaque) -> int
uint32_t g_type_rejection = 0;   // (ctx, promise, reason, is_handled, opaque)

// wasm-rt turns every SIGSEGV of the process into a trap. Only faults that
// happen while engine code runs on this thread are the engine's; anything
// else is a real crash and gets the default action. That includes a fault in
// a native called by the engine (its stack run out in a library, say): a
// jump out of the middle of a library could leave its locks held (malloc's,
// for one) and hang the process instead of ending it.
void on_fault(int sig, siginfo_t* si, void*) {
  if (t_guard_depth > 0 && !t_in_host) {
    wasm_rt_trap(si->si_code == SEGV_ACCERR ? WASM_RT_TRAP_OOB : WASM_RT_TRAP_EXHAUSTION);
  }
  std::signal(sig, SIG_DFL);  // returning re-raises the fault without handler
}

// Stack exhaustion is detected by a fault on the guard page; the handler
// needs a stack of its own on every thread that runs the engine.
struct AltStack {
  static constexpr size_t kSize = 64 * 1024;
  void* mem = nullptr;
  AltStack() {
    mem = std::malloc(kSize);
    if (!mem) return;
    stack_t ss{};
    ss.ss_sp = mem;
    ss.ss_size = kSize;
    sigaltstack(&ss, nullptr);
  }
  ~AltStack() {
    stack_t ss{};
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
    std::free(mem);
  }
};

void ensure_alt_stack() { thread_local AltStack alt; }

std::string mib_text(uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// The message for an instance whose memory could not be reserved: what it
// needs (its reservation, and the room the program keeps free beside what is
// in use), and what the process's limit leaves.
std::string reservation_message(int err) {
  std::string text = "cannot reserve the engine's memory (8 GiB of address space): " + std::string(std::strerror(err));
  if (const std::optional<uint64_t> limit = quiba::address_space_limit()) {
    const uint64_t used = std::min(quiba::address_space_in_use(), *limit);
    text += "; the process's address-space limit (ulimit -v) is " + mib_text(*limit) + ", of which " +
            mib_text(used) + " are in use, so it needs a limit of at least " +
            mib_text(used + kMemoryReservation + quiba::kAddressSpaceReserve);
  }
  return text;
}

// wasm-rt frees only the part of the reservation in use (its free_memory
// unmaps the current size), so the rest of the 8 GiB would stay mapped for
// the life of the process: a batch of a few thousand items would run out of
// address space. Unmap the whole reservation here and leave wasm-rt nothing
// to free.
void release_memory(wasm_rt_memory_t& m) {
  if (!m.data) return;
  ::munmap(m.data, kMemoryReservation);
  m.data = nullptr;
  m.size = 0;
  m.pages = 0;
}

std::mutex& engine_lock() {
  static std::mutex m;
  return m;
}

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    wasm_rt_init();
    Z_quickjs_init_module();
    g_type_host_fn = wasm_rt_register_func_type(5, 1, WASM_RT_I32, WASM_RT_I64, WASM_RT_I32, WASM_RT_I32,
                                                WASM_RT_I32, WASM_RT_I64);
    g_type_interrupt = wasm_rt_register_func_type(2, 1, WASM_RT_I32, WASM_RT_I32, WASM_RT_I32);
    g_type_rejection =
        wasm_rt_register_func_type(5, 0, WASM_RT_I32, WASM_RT_I64, WASM_RT_I64, WASM_RT_I32, WASM_RT_I32);
    struct sigaction sa {};
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, nullptr);
    sigaction(SIGBUS, &sa, nullptr);
  });
}

}  // namespace

}  // namespace quiba::js::qjs

// wasm-rt's own source calls this in place of abort() (see
// cmake/quickjs.cmake): the only abort it reaches while an instance is made
// is a failed reservation of the instance's memory. Inside a guarded engine
// call that becomes a trap, so the one run fails with a message instead of
// taking the process down; anywhere else nothing can be recovered.
extern "C" [[noreturn]] void quiba_wasm_rt_abort(void) {
  if (quiba::js::qjs::t_guard_depth > 0) {
    quiba::js::qjs::t_reservation_failed = true;
    wasm_rt_trap(WASM_RT_TRAP_EXHAUSTION);
  }
  std::abort();
}

namespace quiba::js::qjs {

double get_float64(Value v) {
  uint64_t u = v + (static_cast<uint64_t>(kFloat64TagAddend) << 32);
  double d;
  std::memcpy(&d, &u, sizeof d);
  return d;
}

double get_number(Value v) {
  if (is_int(v)) return static_cast<double>(get_int(v));
  if (is_float64(v)) return get_float64(v);
  return 0.0;
}

Value new_float64(double d) {
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  if ((u & 0x7FFFFFFFFFFFFFFFull) > 0x7FF0000000000000ull) return kFloat64Nan;
  return u - (static_cast<uint64_t>(kFloat64TagAddend) << 32);
}

Value new_number(double d) {
  if (d >= -2147483648.0 && d <= 2147483647.0) {
    auto i = static_cast<int32_t>(d);  // in range: exact when integral
    if (static_cast<double>(i) == d && !(d == 0.0 && std::signbit(d))) return new_int32(i);
  }
  return new_float64(d);
}

// Everything that needs the private parts of Runtime and Context.
struct Detail {
  // Runs f with trap protection.
  //
  // A trap leaves the generated code by a jump (wasm-rt longjmps to the
  // innermost target, also from the fault handler), so the target sits at
  // every entry into the instance and the jump only ever crosses the engine's
  // own frames. If the instance has outer entries on the stack (engine ->
  // host function -> back into the engine), the trap goes on as a C++
  // exception: it unwinds the host functions' frames, running their
  // destructors (argument vectors, locals, held locks), and the engine's C
  // frames in between (compiled with unwind tables), up to the outermost
  // entry of the instance, which reports the trap as today. No engine code
  // of a trapped instance runs again.
  //
  // The jump target is one process-wide buffer, so engine code of different
  // threads never runs at the same time: the outermost call on a thread holds
  // the engine lock.
  template <class F>
  static bool guard(Runtime& r, F&& f) {
    if (r.trapped_) return false;
    ensure_alt_stack();
    int code = 0;
    try {
      Entry entry(r);
      code = run_protected(f);
    } catch (const Trap& t) {
      // Frames of this instance were unwound as well: it is finished too.
      mark_trapped(r, t.rt->trap_message_);
      if (t.rt->depth_ > 0) throw;
      return false;
    }
    if (code == 0) return true;
    mark_trapped(r, std::string("engine trap: ") + wasm_rt_strerror(static_cast<wasm_rt_trap_t>(code)));
    if (r.depth_ > 0) throw Trap{&r};
    return false;
  }

  // The value an engine function of the context alone makes; the exception
  // marker when the instance trapped.
  template <class Make>
  static Value made(Context& c, Make make) {
    Value out = kException;
    guard(c.rt_, [&] { out = make(c.rt_.inst_.get(), c.ctx_); });
    return out;
  }

  // The number an engine function writes to a slot on the instance's stack;
  // nothing when `call` (given the slot) reports a failure or the instance
  // trapped.
  template <class T, class Call>
  static std::optional<T> out_param(Runtime& r, Call call) {
    std::optional<T> out;
    guard(r, [&] {
      StackSlot slot(r, sizeof(T));
      if (!call(slot.p)) return;
      T x = 0;
      if (uint8_t* p = r.mem(slot.p, sizeof(T))) std::memcpy(&x, p, sizeof(T));
      out = x;
    });
    return out;
  }

  // Whether `v` is an object that passes an engine test (given the
  // instance); false for other values and when the instance trapped.
  template <class Test>
  static bool object_test(Runtime& r, Value v, Test test) {
    if (!is_object(v)) return false;
    bool passed = false;
    guard(r, [&] { passed = test(r.inst_.get()) != 0; });
    return passed;
  }

  // Thrown through host functions and engine frames up to the outermost entry
  // of the trapped instance. Not a std::exception, so that handlers for those
  // let it pass.
  struct Trap {
    Runtime* rt;
  };

  // One level of engine entry: the saved outer jump target, the depth
  // counters and (outermost on the thread) the engine lock. Restored however
  // the level ends.
  struct Entry {
    Runtime& r;
    bool outermost;
    bool host;
    jmp_buf saved;
    explicit Entry(Runtime& rt) : r(rt), outermost(t_guard_depth == 0), host(t_in_host) {
      if (outermost) engine_lock().lock();
      std::memcpy(&saved, &wasm_rt_jmp_buf, sizeof saved);
      ++r.depth_;
      ++t_guard_depth;
      t_in_host = false;
    }
    ~Entry() {
      t_in_host = host;
      --t_guard_depth;
      --r.depth_;
      std::memcpy(&wasm_rt_jmp_buf, &saved, sizeof saved);
      if (outermost) engine_lock().unlock();
    }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
  };

  // The jump target. Nothing here changes between the setjmp and a jump back,
  // and the frame stays live for the whole call.
  template <class F>
  [[gnu::noinline]] static int run_protected(F& f) {
    int code = sigsetjmp(wasm_rt_jmp_buf, 1);
    if (code == 0) f();
    return code;
  }

  static void mark_trapped(Runtime& r, const std::string& message) {
    if (r.trapped_) return;
    r.trapped_ = true;
    r.trap_message_ = message;
  }

  // Marks host code for the fault handler while it runs; engine calls made
  // from it (Entry) are engine code again.
  struct HostCode {
    bool saved = t_in_host;
    HostCode() { t_in_host = true; }
    ~HostCode() { t_in_host = saved; }
    HostCode(const HostCode&) = delete;
    HostCode& operator=(const HostCode&) = delete;
  };

  // Scratch space on the instance's own stack for out-parameters; released
  // in reverse order, so nested use from host functions is safe.
  struct StackSlot {
    Runtime& r;
    uint32_t saved;
    Ptr p;
    StackSlot(Runtime& rt, uint32_t bytes) : r(rt) {
      uint32_t* sp = Z_quickjsZ___stack_pointer(r.inst_.get());
      saved = *sp;
      p = (saved - ((bytes + 15u) & ~15u));
      *sp = p;
    }
    ~StackSlot() { *Z_quickjsZ___stack_pointer(r.inst_.get()) = saved; }
  };

  static uint64_t host_fn(void* self, uint32_t ctx, uint64_t this_val, uint32_t argc, uint32_t argv,
                          uint32_t magic) {
    auto& r = *static_cast<Runtime*>(self);
    auto it = r.contexts_.find(ctx);
    if (it == r.contexts_.end() || magic >= r.host_fns_.size()) return kException;
    Context& c = *it->second;
    std::vector<Value> args(argc);
    if (argc) {
      uint8_t* p = r.mem(argv, argc * 8u);
      if (!p) return c.throw_internal_error("bad argument vector");
      std::memcpy(args.data(), p, argc * 8u);
    }
    Value out = kException;
    try {
      HostFunction& fn = r.host_fns_[magic];
      const HostCode host;
      out = fn(c, this_val, std::span<const Value>(args.data(), args.size()));
    } catch (const Trap&) {
      throw;
    } catch (const std::exception& e) {
      out = c.throw_internal_error(e.what());
    } catch (...) {
      out = c.throw_internal_error("host function failed");
    }
    // A host function that swallowed the trap must not lead back into the
    // engine frames of a dead instance.
    if (r.trapped_) throw Trap{&r};
    return out;
  }

  static uint32_t interrupt(void* self, uint32_t, uint32_t) {
    auto& r = *static_cast<Runtime*>(self);
    if (!r.interrupt_) return 0;
    uint32_t stop = 0;
    try {
      const HostCode host;
      stop = r.interrupt_() ? 1 : 0;
    } catch (const Trap&) {
      throw;
    } catch (...) {
    }
    if (r.trapped_) throw Trap{&r};
    return stop;
  }

  static void rejection(void* self, uint32_t ctx, uint64_t promise, uint64_t reason, uint32_t handled, uint32_t) {
    auto& r = *static_cast<Runtime*>(self);
    if (!r.rejection_) return;
    auto it = r.contexts_.find(ctx);
    if (it == r.contexts_.end()) return;
    try {
      const HostCode host;
      r.rejection_(*it->second, promise, reason, handled != 0);
    } catch (const Trap&) {
      throw;
    } catch (...) {
    }
    if (r.trapped_) throw Trap{&r};
  }

  static uint32_t add_table_entry(Runtime& r, uint32_t type, wasm_rt_function_ptr_t fn) {
    wasm_rt_funcref_t ref{type, fn, &r};
    uint32_t idx = wasm_rt_grow_funcref_table(&r.inst_->w2c___indirect_function_table, 1, ref);
    return idx;
  }
};

// ---------------------------------------------------------------- Runtime

Runtime::Runtime() = default;

std::unique_ptr<Runtime> Runtime::create(const RuntimeOptions& options, std::string& error) {
  init_once();
  // Try the reservation first: wasm-rt ends the process when its own fails,
  // and an address-space limit (ulimit -v) is a plain failure to report.
  void* probe = ::mmap(nullptr, kMemoryReservation, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (probe == MAP_FAILED) {
    error = reservation_message(errno);
    return nullptr;
  }
  ::munmap(probe, kMemoryReservation);
  std::unique_ptr<Runtime> r(new Runtime());
  r->inst_ = std::make_unique<Z_quickjs_instance_t>();
  r->env_ = std::make_unique<Z_env_instance_t>(Z_env_instance_t{r.get()});
  r->wasi_ = std::make_unique<Z_wasi_snapshot_preview1_instance_t>(Z_wasi_snapshot_preview1_instance_t{r.get()});
  std::memset(r->inst_.get(), 0, sizeof(Z_quickjs_instance_t));
  bool instantiated = false;
  t_reservation_failed = false;
  bool ok = Detail::guard(*r, [&] {
    Z_quickjs_instantiate(r->inst_.get(), r->env_.get(), r->wasi_.get());
    instantiated = true;
    Z_quickjsZ__initialize(r->inst_.get());
  });
  if (!ok) {
    error = t_reservation_failed ? reservation_message(ENOMEM) : r->trap_message_;
    t_reservation_failed = false;
    if (!instantiated) {
      // Half made: only its memory is worth giving back.
      release_memory(r->inst_->w2c_memory);
      r->inst_.reset();
    }
    return nullptr;
  }
#if WASM_RT_MEMCHECK_SIGNAL_HANDLER
  // The instance's memory is one reserved mapping that grows in place. Large
  // pages make a script's big buffers (a downloaded body, pixel data copied
  // in) cost a fault per 2 MiB rather than per 4 KiB; the system may ignore
  // the advice.
  ::madvise(r->inst_->w2c_memory.data, kMemoryReservation, MADV_HUGEPAGE);
#endif
  r->host_fn_slot_ = Detail::add_table_entry(*r, g_type_host_fn, reinterpret_cast<wasm_rt_function_ptr_t>(&Detail::host_fn));
  r->interrupt_slot_ =
      Detail::add_table_entry(*r, g_type_interrupt, reinterpret_cast<wasm_rt_function_ptr_t>(&Detail::interrupt));
  r->rejection_slot_ =
      Detail::add_table_entry(*r, g_type_rejection, reinterpret_cast<wasm_rt_function_ptr_t>(&Detail::rejection));
  if (r->host_fn_slot_ == UINT32_MAX || r->interrupt_slot_ == UINT32_MAX || r->rejection_slot_ == UINT32_MAX) {
    error = "cannot grow the function table";
    return nullptr;
  }
  Ptr rt = 0;
  ok = Detail::guard(*r, [&] {
    // The module's own start-up makes the runtime with the allocator that
    // counts memory (the engine's default one cannot measure blocks inside
    // the module, so its limit would never trip). The context it makes as
    // well is not ours: contexts come from new_context.
    Z_quickjs_instance_t* inst = r->inst_.get();
    if (static_cast<int32_t>(Z_quickjsZ_qjs_init(inst)) != 0) return;
    rt = Z_quickjsZ_qjs_get_runtime_ptr(inst);
    if (!rt) return;
    // Right after creation: the engine measures its stack from here, and
    // without a budget deep recursion runs off the instance's stack.
    Z_quickjsZ_JS_SetMaxStackSize(inst, rt, options.max_stack_size);
    if (Ptr own = Z_quickjsZ_qjs_get_context_ptr(inst)) Z_quickjsZ_JS_FreeContext(inst, own);
    Z_quickjsZ_qjs_set_runtime_and_context(inst, rt, 0);
    if (options.memory_limit) Z_quickjsZ_qjs_set_memory_limit(inst, options.memory_limit);
  });
  if (!ok) {
    error = r->trap_message_;
    return nullptr;
  }
  if (!rt) {
    error = "out of memory";
    return nullptr;
  }
  r->rt_ = rt;
  return r;
}

Runtime::~Runtime() {
  if (!inst_) return;
  if (!trapped_ && rt_) {
    Detail::guard(*this, [&] { Z_quickjsZ_JS_FreeRuntime(inst_.get(), rt_); });
  }
  release_memory(inst_->w2c_memory);
  Z_quickjs_free(inst_.get());
}

std::unique_ptr<Context> Runtime::new_context(std::string& error) {
  Ptr ctx = 0;
  if (!Detail::guard(*this, [&] { ctx = Z_quickjsZ_JS_NewContext(inst_.get(), rt_); })) {
    error = trap_message_;
    return nullptr;
  }
  if (!ctx) {
    error = "out of memory";
    return nullptr;
  }
  std::unique_ptr<Context> c(new Context(*this, ctx));
  contexts_[ctx] = c.get();
  return c;
}

bool Runtime::guarded(const std::function<void()>& fn) { return Detail::guard(*this, fn); }

void Runtime::set_interrupt_handler(std::function<bool()> handler) {
  interrupt_ = std::move(handler);
  Detail::guard(*this, [&] {
    Z_quickjsZ_JS_SetInterruptHandler(inst_.get(), rt_, interrupt_ ? interrupt_slot_ : 0, 0);
  });
}

void Runtime::set_rejection_tracker(RejectionTracker tracker) {
  rejection_ = std::move(tracker);
  Detail::guard(*this, [&] {
    Z_quickjsZ_JS_SetHostPromiseRejectionTracker(inst_.get(), rt_, rejection_ ? rejection_slot_ : 0, 0);
  });
}

void Runtime::set_memory_limit(uint32_t bytes) {
  Detail::guard(*this, [&] { Z_quickjsZ_qjs_set_memory_limit(inst_.get(), bytes); });
}

void Runtime::run_gc() {
  Detail::guard(*this, [&] { Z_quickjsZ_JS_RunGC(inst_.get(), rt_); });
}

bool Runtime::is_job_pending() {
  bool pending = false;
  Detail::guard(*this, [&] { pending = Z_quickjsZ_JS_IsJobPending(inst_.get(), rt_) != 0; });
  return pending;
}

int Runtime::execute_pending_job() {
  int result = 0;
  bool ok = Detail::guard(*this, [&] {
    Detail::StackSlot slot(*this, 4);
    int32_t rc = static_cast<int32_t>(Z_quickjsZ_JS_ExecutePendingJob(inst_.get(), rt_, slot.p));
    if (rc == 0) {
      result = 0;
      return;
    }
    result = 1;
    if (rc < 0) {
      // The job's exception is pending in its context: clear and drop it.
      uint8_t* p = mem(slot.p, 4);
      uint32_t ctx = 0;
      if (p) std::memcpy(&ctx, p, 4);
      if (ctx) {
        Value e = Z_quickjsZ_JS_GetException(inst_.get(), ctx);
        Z_quickjsZ_JS_FreeValue(inst_.get(), ctx, e);
      }
    }
  });
  return ok ? result : -1;
}

uint64_t Runtime::run_pending_jobs(uint64_t max_jobs) {
  uint64_t n = 0;
  while (n < max_jobs) {
    int rc = execute_pending_job();
    if (rc <= 0) break;
    ++n;
  }
  return n;
}

std::string Runtime::version() {
  Ptr p = 0;
  if (!Detail::guard(*this, [&] { p = Z_quickjsZ_JS_GetVersion(inst_.get()); }) || !p) return {};
  uint32_t len = 0;
  Detail::guard(*this, [&] { len = Z_quickjsZ_strlen(inst_.get(), p); });
  return copy_out(p, len);
}

uint8_t* Runtime::mem(Ptr p, uint32_t len) {
  if (!inst_) return nullptr;
  const wasm_rt_memory_t& m = inst_->w2c_memory;
  if (static_cast<uint64_t>(p) + len > m.size) return nullptr;
  return m.data + p;
}

Ptr Runtime::malloc(uint32_t n) {
  Ptr p = 0;
  Detail::guard(*this, [&] { p = Z_quickjsZ_malloc(inst_.get(), n ? n : 1); });
  return p;
}

void Runtime::free(Ptr p) {
  if (!p) return;
  Detail::guard(*this, [&] { Z_quickjsZ_free(inst_.get(), p); });
}

Ptr Runtime::copy_in(std::string_view bytes) {
  if (bytes.size() >= UINT32_MAX) return 0;
  auto n = static_cast<uint32_t>(bytes.size());
  Ptr p = malloc(n + 1);
  if (!p) return 0;
  uint8_t* d = mem(p, n + 1);
  if (!d) return 0;
  if (n) std::memcpy(d, bytes.data(), n);
  d[n] = 0;
  return p;
}

std::string Runtime::copy_out(Ptr p, uint32_t len) {
  uint8_t* s = mem(p, len);
  if (!s) return {};
  return std::string(reinterpret_cast<const char*>(s), len);
}

// ---------------------------------------------------------------- Context

Context::~Context() {
  rt_.contexts_.erase(ctx_);
  if (!rt_.trapped_) Detail::guard(rt_, [&] { Z_quickjsZ_JS_FreeContext(rt_.inst_.get(), ctx_); });
}

void Context::free(Value v) {
  if (!has_ref_count(v)) return;
  Detail::guard(rt_, [&] { Z_quickjsZ_JS_FreeValue(rt_.inst_.get(), ctx_, v); });
}

Value Context::dup(Value v) {
  if (!has_ref_count(v)) return v;
  Value out = kException;
  Detail::guard(rt_, [&] { out = Z_quickjsZ_JS_DupValue(rt_.inst_.get(), ctx_, v); });
  return out;
}

Value Context::eval(std::string_view source, std::string_view filename, int flags) {
  Ptr src = rt_.copy_in(source);
  Ptr name = rt_.copy_in(filename);
  Value out = kException;
  if (src && name) {
    Detail::guard(rt_, [&] {
      out = Z_quickjsZ_JS_Eval(rt_.inst_.get(), ctx_, src, static_cast<uint32_t>(source.size()), name,
                               static_cast<uint32_t>(flags));
    });
  } else if (!rt_.trapped_) {
    Detail::guard(rt_, [&] { Z_quickjsZ_JS_ThrowOutOfMemory(rt_.inst_.get(), ctx_); });
  }
  rt_.free(src);
  rt_.free(name);
  return out;
}

Value Context::eval(std::string_view source, std::string_view filename, int flags, int first_line) {
  Ptr src = rt_.copy_in(source);
  Ptr name = rt_.copy_in(filename);
  // JSEvalOptions of the 32-bit engine: version, eval_flags, filename, line_num.
  constexpr int32_t kEvalOptionsVersion = 1;
  const int32_t fields[4] = {kEvalOptionsVersion, flags, static_cast<int32_t>(name), first_line};
  Ptr options = rt_.copy_in(std::string_view(reinterpret_cast<const char*>(fields), sizeof fields));
  Value out = kException;
  if (src && name && options) {
    Detail::guard(rt_, [&] {
      out = Z_quickjsZ_JS_Eval2(rt_.inst_.get(), ctx_, src, static_cast<uint32_t>(source.size()), options);
    });
  } else if (!rt_.trapped_) {
    Detail::guard(rt_, [&] { Z_quickjsZ_JS_ThrowOutOfMemory(rt_.inst_.get(), ctx_); });
  }
  rt_.free(src);
  rt_.free(name);
  rt_.free(options);
  return out;
}

Value Context::eval_function(Value fn) {
  Value out = kException;
  Detail::guard(rt_, [&] { out = Z_quickjsZ_JS_EvalFunction(rt_.inst_.get(), ctx_, fn); });
  return out;
}

std::optional<std::vector<uint8_t>> Context::write_object(Value v, int flags) {
  std::optional<std::vector<uint8_t>> out;
  Detail::guard(rt_, [&] {
    Detail::StackSlot slot(rt_, 4);
    Ptr buf = Z_quickjsZ_JS_WriteObject(rt_.inst_.get(), ctx_, slot.p, v, static_cast<uint32_t>(flags));
    if (!buf) return;
    uint32_t size = 0;
    if (uint8_t* s = rt_.mem(slot.p, 4)) std::memcpy(&size, s, 4);
    if (uint8_t* d = rt_.mem(buf, size)) out.emplace(d, d + size);
    Z_quickjsZ_js_free(rt_.inst_.get(), ctx_, buf);
  });
  return out;
}

Value Context::read_object(std::span<const uint8_t> bytes, int flags) {
  Ptr buf = rt_.copy_in(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  Value out = kException;
  if (buf) {
    Detail::guard(rt_, [&] {
      out = Z_quickjsZ_JS_ReadObject(rt_.inst_.get(), ctx_, buf, static_cast<uint32_t>(bytes.size()),
                                     static_cast<uint32_t>(flags));
    });
  }
  rt_.free(buf);
  return out;
}

Value Context::get_exception() {
  Value out = kUndefined;
  Detail::guard(rt_, [&] { out = Z_quickjsZ_JS_GetException(rt_.inst_.get(), ctx_); });
  return out;
}

bool Context::has_exception() {
  bool has = false;
  Detail::guard(rt_, [&] { has = Z_quickjsZ_JS_HasException(rt_.inst_.get(), ctx_) != 0; });
  return has;
}

void Context::clear_exception() { free(get_exception()); }

ExceptionInfo Context::exception_info(Value thrown) {
  ExceptionInfo info;
  info.is_error = is_error(thrown);
  if (!is_object(thrown)) return info;
  Value msg = get_property(thrown, "message");
  if (is_exception(msg)) {
    clear_exception();
  } else if (!is_undefined(msg)) {
    info.message = to_string(msg);
    if (!info.message) clear_exception();
  }
  free(msg);
  Value stack = get_property(thrown, "stack");
  if (is_exception(stack)) {
    clear_exception();
  } else if (is_string(stack)) {
    info.stack = string_of(stack);
  }
  free(stack);
  return info;
}

Value Context::throw_value(Value v) {
  Value out = kException;
  Detail::guard(rt_, [&] { out = Z_quickjsZ_JS_Throw(rt_.inst_.get(), ctx_, v); });
  return out;
}

// `new` of a global constructor with one argument (borrowed).
Value Context::construct_global(const char* constructor, Value arg) {
  if (rt_.trapped_) return kException;
  Value global = global_object();
  Value ctor = get_property(global, constructor);
  free(global);
  if (is_exception(ctor)) return kException;
  Value out = kException;
  Detail::guard(rt_, [&] {
    Detail::StackSlot slot(rt_, 8);
    if (uint8_t* p = rt_.mem(slot.p, 8)) std::memcpy(p, &arg, 8);
    out = Z_quickjsZ_JS_CallConstructor(rt_.inst_.get(), ctx_, ctor, 1, slot.p);
  });
  free(ctor);
  return out;
}

// Builds the error with the global constructor so that the message is never
// cut and the stack is the script's.
Value Context::throw_new(const char* constructor, std::string_view message) {
  if (rt_.trapped_) return kException;
  Value msg = new_string(message);
  if (is_exception(msg)) return kException;
  Value err = construct_global(constructor, msg);
  free(msg);
  if (is_exception(err)) return kException;
  return throw_value(err);
}

Value Context::new_array_buffer(uint64_t size) { return construct_global("ArrayBuffer", new_number(double(size))); }

std::optional<std::span<uint8_t>> Context::array_buffer_bytes(Value v) {
  if (!is_object(v)) return std::nullopt;
  bool is_buffer = false;
  Detail::guard(rt_, [&] { is_buffer = Z_quickjsZ_JS_IsArrayBuffer(rt_.inst_.get(), v) != 0; });
  if (!is_buffer) return std::nullopt;
  Ptr data = 0;
  const auto size = Detail::out_param<uint32_t>(rt_, [&](Ptr slot) {
    data = Z_quickjsZ_JS_GetArrayBuffer(rt_.inst_.get(), ctx_, slot, v);
    return data != 0;
  });
  if (!size) return std::nullopt;
  if (*size == 0) return std::span<uint8_t>();
  uint8_t* p = rt_.mem(data, *size);
  if (p == nullptr) return std::nullopt;
  return std::span<uint8_t>(p, *size);
}

Value Context::throw_type_error(std::string_view message) { return throw_new("TypeError", message); }
Value Context::throw_range_error(std::string_view message) { return throw_new("RangeError", message); }
Value Context::throw_error(std::string_view message) { return throw_new("Error", message); }
Value Context::throw_internal_error(std::string_view message) { return throw_new("InternalError", message); }

Value Context::new_string(std::string_view utf8) {
  Ptr p = rt_.copy_in(utf8);
  Value out = kException;
  if (!p) {
    if (!rt_.trapped_) Detail::guard(rt_, [&] { Z_quickjsZ_JS_ThrowOutOfMemory(rt_.inst_.get(), ctx_); });
    return out;
  }
  Detail::guard(rt_, [&] {
    out = Z_quickjsZ_JS_NewStringLen(rt_.inst_.get(), ctx_, p, static_cast<uint32_t>(utf8.size()));
  });
  rt_.free(p);
  return out;
}

Value Context::new_object() { return Detail::made(*this, Z_quickjsZ_JS_NewObject); }

Value Context::new_array() { return Detail::made(*this, Z_quickjsZ_JS_NewArray); }

Value Context::new_error() { return Detail::made(*this, Z_quickjsZ_JS_NewError); }

Value Context::global_object() { return Detail::made(*this, Z_quickjsZ_JS_GetGlobalObject); }

Value Context::new_function(std::string_view name, int length, HostFunction fn) {
  if (rt_.trapped_) return kException;
  if (rt_.host_fns_.size() >= kMaxHostFunctions) return throw_internal_error("too many host functions");
  auto magic = static_cast<uint32_t>(rt_.host_fns_.size());
  rt_.host_fns_.push_back(std::move(fn));
  Ptr n = rt_.copy_in(name);
  Value out = kException;
  if (n) {
    Detail::guard(rt_, [&] {
      out = Z_quickjsZ_JS_NewCFunction2(rt_.inst_.get(), ctx_, rt_.host_fn_slot_, n, static_cast<uint32_t>(length),
                                        kCFuncGenericMagic, magic);
    });
  }
  rt_.free(n);
  return out;
}

std::optional<std::string> Context::to_string(Value v) {
  std::optional<std::string> out;
  Detail::guard(rt_, [&] {
    Detail::StackSlot slot(rt_, 4);
    Ptr s = Z_quickjsZ_JS_ToCStringLen2(rt_.inst_.get(), ctx_, slot.p, v, 0);
    if (!s) return;
    uint32_t len = 0;
    if (uint8_t* p = rt_.mem(slot.p, 4)) std::memcpy(&len, p, 4);
    out = rt_.copy_out(s, len);
    Z_quickjsZ_JS_FreeCString(rt_.inst_.get(), ctx_, s);
  });
  return out;
}

std::optional<std::string> Context::string_of(Value v) {
  if (!is_string(v)) return std::nullopt;
  return to_string(v);
}

std::optional<double> Context::to_float64(Value v) {
  if (is_int(v)) return static_cast<double>(get_int(v));
  if (is_float64(v)) return get_float64(v);
  return Detail::out_param<double>(
      rt_, [&](Ptr slot) { return Z_quickjsZ_JS_ToFloat64(rt_.inst_.get(), ctx_, slot, v) == 0; });
}

std::optional<int32_t> Context::to_int32(Value v) {
  if (is_int(v)) return get_int(v);
  return Detail::out_param<int32_t>(
      rt_, [&](Ptr slot) { return Z_quickjsZ_JS_ToInt32(rt_.inst_.get(), ctx_, slot, v) == 0; });
}

bool Context::to_bool(Value v) {
  if (is_bool(v)) return get_bool(v);
  int32_t r = 0;
  Detail::guard(rt_, [&] { r = static_cast<int32_t>(Z_quickjsZ_JS_ToBool(rt_.inst_.get(), ctx_, v)); });
  return r > 0;
}

Value Context::get_property(Value obj, std::string_view name) {
  Ptr n = rt_.copy_in(name);
  Value out = kException;
  if (n) Detail::guard(rt_, [&] { out = Z_quickjsZ_JS_GetPropertyStr(rt_.inst_.get(), ctx_, obj, n); });
  rt_.free(n);
  return out;
}

Value Context::get_index(Value obj, uint32_t index) {
  Value out = kException;
  Detail::guard(rt_, [&] { out = Z_quickjsZ_JS_GetPropertyUint32(rt_.inst_.get(), ctx_, obj, index); });
  return out;
}

bool Context::set_property(Value obj, std::string_view name, Value value) {
  Ptr n = rt_.copy_in(name);
  int32_t rc = -1;
  if (n) {
    Detail::guard(rt_, [&] {
      rc = static_cast<int32_t>(Z_quickjsZ_JS_SetPropertyStr(rt_.inst_.get(), ctx_, obj, n, value));
    });
  } else {
    free(value);
  }
  rt_.free(n);
  return rc >= 0;
}

bool Context::set_index(Value obj, uint32_t index, Value value) {
  int32_t rc = -1;
  Detail::guard(rt_, [&] {
    rc = static_cast<int32_t>(Z_quickjsZ_JS_SetPropertyUint32(rt_.inst_.get(), ctx_, obj, index, value));
  });
  return rc >= 0;
}

bool Context::set_global(std::string_view name, Value value) {
  Value g = global_object();
  if (is_exception(g)) {
    free(value);
    return false;
  }
  bool ok = set_property(g, name, value);
  free(g);
  return ok;
}

std::optional<int64_t> Context::length_of(Value obj) {
  return Detail::out_param<int64_t>(rt_, [&](Ptr slot) {
    return static_cast<int32_t>(Z_quickjsZ_JS_GetLength(rt_.inst_.get(), ctx_, obj, slot)) >= 0;
  });
}

bool Context::is_error(Value v) {
  return Detail::object_test(rt_, v, [&](auto* inst) { return Z_quickjsZ_JS_IsError(inst, v); });
}

bool Context::is_array(Value v) {
  return Detail::object_test(rt_, v, [&](auto* inst) { return Z_quickjsZ_JS_IsArray(inst, v); });
}

bool Context::is_function(Value v) {
  return Detail::object_test(rt_, v, [&](auto* inst) { return Z_quickjsZ_JS_IsFunction(inst, ctx_, v); });
}

bool Context::is_promise(Value v) {
  return Detail::object_test(rt_, v, [&](auto* inst) { return Z_quickjsZ_JS_IsPromise(inst, v); });
}

bool Context::strict_equal(Value a, Value b) {
  bool r = false;
  Detail::guard(rt_, [&] { r = Z_quickjsZ_JS_IsStrictEqual(rt_.inst_.get(), ctx_, a, b) != 0; });
  return r;
}

Value Context::call(Value fn, Value this_val, std::span<const Value> args) {
  if (rt_.trapped_) return kException;
  Ptr argv = 0;
  if (!args.empty()) {
    argv = rt_.malloc(static_cast<uint32_t>(args.size() * 8));
    uint8_t* p = argv ? rt_.mem(argv, static_cast<uint32_t>(args.size() * 8)) : nullptr;
    if (!p) {
      rt_.free(argv);
      return kException;
    }
    std::memcpy(p, args.data(), args.size() * 8);
  }
  Value out = kException;
  Detail::guard(rt_, [&] {
    out = Z_quickjsZ_JS_Call(rt_.inst_.get(), ctx_, fn, this_val, static_cast<uint32_t>(args.size()), argv);
  });
  rt_.free(argv);
  return out;
}

}  // namespace quiba::js::qjs

// ---------------------------------------------------------------- imports
// The twelve functions the module imports. The env.* hooks belong to the
// package's own wrapper (global runtime, string-named host calls), which this
// layer does not use: it installs its own table entries instead. They are
// implemented so that a stray call is harmless.

using quiba::js::qjs::Runtime;

extern "C" {

u32 Z_envZ_host_call(struct Z_env_instance_t*, u32, u32, u32, u32, u32) {
  return 0;  // no string-named host functions exist
}

u32 Z_envZ_host_interrupt(struct Z_env_instance_t*) { return 0; }

void Z_envZ_host_promise_rejection(struct Z_env_instance_t* env, u32 promise_ptr, u32 reason_ptr, u32) {
  // The wrapper hands over heap copies of both values; release them.
  Z_quickjs_instance_t* inst = env->rt->instance();
  Z_quickjsZ_qjs_free_value(inst, promise_ptr);
  Z_quickjsZ_qjs_free_value(inst, reason_ptr);
}

u32 Z_envZ_host_module_normalize(struct Z_env_instance_t* env, u32, u32 name_ptr) {
  // Scripts are not modules; keep a specifier as it is.
  Z_quickjs_instance_t* inst = env->rt->instance();
  u32 len = Z_quickjsZ_strlen(inst, name_ptr);
  u32 p = Z_quickjsZ_malloc(inst, len + 1);
  if (!p) return 0;
  std::memmove(env->rt->mem(p, len + 1), env->rt->mem(name_ptr, len + 1), len + 1);
  return p;
}

u32 Z_envZ_host_module_load(struct Z_env_instance_t*, u32, u32) {
  return 0;  // no module can be loaded
}

u32 Z_envZ_host_get_timezone_offset(struct Z_env_instance_t*, u32, u32) {
  return 0;  // dates are shown in UTC, independent of the machine
}

namespace {
constexpr u32 kWasiSuccess = 0;
constexpr u32 kWasiBadf = 8;
constexpr u32 kWasiInval = 28;
constexpr u32 kWasiNosys = 52;
constexpr u32 kWasiFault = 21;
}  // namespace

u32 Z_wasi_snapshot_preview1Z_clock_time_get(struct Z_wasi_snapshot_preview1_instance_t* w, u32 id, u64,
                                             u32 out) {
  uint64_t ns;
  if (id == 0) {
    ns = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
  } else if (id == 1) {
    ns = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
  } else {
    return kWasiInval;
  }
  uint8_t* p = w->rt->mem(out, 8);
  if (!p) return kWasiFault;
  std::memcpy(p, &ns, 8);
  return kWasiSuccess;
}

u32 Z_wasi_snapshot_preview1Z_fd_close(struct Z_wasi_snapshot_preview1_instance_t*, u32) { return kWasiNosys; }

u32 Z_wasi_snapshot_preview1Z_fd_fdstat_get(struct Z_wasi_snapshot_preview1_instance_t* w, u32 fd, u32 out) {
  if (fd > 2) return kWasiBadf;
  uint8_t* p = w->rt->mem(out, 24);
  if (!p) return kWasiFault;
  std::memset(p, 0, 24);
  p[0] = 2;  // character device
  return kWasiSuccess;
}

u32 Z_wasi_snapshot_preview1Z_fd_seek(struct Z_wasi_snapshot_preview1_instance_t*, u32, u64, u32, u32) {
  return kWasiNosys;
}

// The engine's own diagnostics. Standard output belongs to the program's
// results, so both streams go to standard error.
u32 Z_wasi_snapshot_preview1Z_fd_write(struct Z_wasi_snapshot_preview1_instance_t* w, u32 fd, u32 iovs,
                                       u32 iovs_len, u32 nwritten) {
  if (fd != 1 && fd != 2) return kWasiBadf;
  uint64_t total = 0;
  for (u32 i = 0; i < iovs_len; ++i) {
    uint8_t* iov = w->rt->mem(iovs + i * 8u, 8);
    if (!iov) return kWasiFault;
    u32 buf, len;
    std::memcpy(&buf, iov, 4);
    std::memcpy(&len, iov + 4, 4);
    uint8_t* data = w->rt->mem(buf, len);
    if (!data) return kWasiFault;
    if (len) (void)!::write(2, data, len);
    total += len;
  }
  uint8_t* p = w->rt->mem(nwritten, 4);
  if (!p) return kWasiFault;
  auto n = static_cast<u32>(total);
  std::memcpy(p, &n, 4);
  return kWasiSuccess;
}

u32 Z_wasi_snapshot_preview1Z_random_get(struct Z_wasi_snapshot_preview1_instance_t* w, u32 buf, u32 len) {
  uint8_t* p = w->rt->mem(buf, len);
  if (!p) return kWasiFault;
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  for (u32 i = 0; i < len; ++i) p[i] = static_cast<uint8_t>(gen());
  return kWasiSuccess;
}

}  // extern "C"
