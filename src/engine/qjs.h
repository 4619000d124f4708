#pragma once
// The typed layer over the QuickJS-ng engine.
//
// The engine is a WebAssembly module translated to C (see cmake/quickjs.cmake).
// Every `Runtime` is one fresh module instance with its own linear memory and
// one JSRuntime inside it, so evaluations never share engine state: make a new
// Runtime (and Context) per evaluation and drop it afterwards.
//
// Conventions of this layer:
// - `Value` is the engine's JSValue as the module passes it: a NaN-boxed
//   64-bit word, tag in the high 32 bits. The inline helpers below mirror the
//   engine's own macros.
// - Values returned by Context functions are owned by the caller (free them
//   with Context::free, or hold them in a `Val`), unless a comment says
//   "borrowed". Functions documented as "consumes" take ownership.
// - `Ptr` is an offset into the instance's linear memory. Texts and buffers
//   are copied in and out; never keep a host pointer into linear memory across
//   a call into the engine.
// - After a trap (out-of-bounds access, unreachable, stack exhaustion) the
//   instance is dead: trapped() turns true, trap_message() says why, and every
//   later call returns an exception value or an empty result without entering
//   the engine again. Destroying a trapped Runtime frees its memory without
//   running engine code. A trap in a nested call (script -> host function ->
//   script -> trap) unwinds the host functions' frames like a C++ exception,
//   so their destructors run (locks are released), up to the outermost call
//   into the instance, which returns its failure value.
// - Engine code runs on one thread at a time: calls from different threads
//   are serialised by a process-wide lock (the trap target is process-wide).
//   Use an instance, its contexts and values from one thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct Z_quickjs_instance_t;
struct Z_env_instance_t;
struct Z_wasi_snapshot_preview1_instance_t;

namespace quiba::js::qjs {

using Value = uint64_t;  // JSValue
using Ptr = uint32_t;    // pointer into linear memory

// Value tags (JS_TAG_*).
namespace tag {
inline constexpr int32_t kBigInt = -9;
inline constexpr int32_t kSymbol = -8;
inline constexpr int32_t kString = -7;
inline constexpr int32_t kStringRope = -6;
inline constexpr int32_t kModule = -3;
inline constexpr int32_t kFunctionBytecode = -2;
inline constexpr int32_t kObject = -1;
inline constexpr int32_t kInt = 0;
inline constexpr int32_t kBool = 1;
inline constexpr int32_t kNull = 2;
inline constexpr int32_t kUndefined = 3;
inline constexpr int32_t kUninitialized = 4;
inline constexpr int32_t kCatchOffset = 5;
inline constexpr int32_t kException = 6;
inline constexpr int32_t kShortBigInt = 7;
inline constexpr int32_t kFloat64 = 8;
inline constexpr int32_t kFirst = kBigInt;
}  // namespace tag

// A double is stored as its bits minus this addend in the high word.
inline constexpr uint32_t kFloat64TagAddend = 0x7FF80000u - static_cast<uint32_t>(tag::kFirst) + 1u;
inline constexpr uint64_t kFloat64Nan = 0x7FF8000000000000ull - (static_cast<uint64_t>(kFloat64TagAddend) << 32);

constexpr Value make_value(int32_t t, uint32_t payload) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(t)) << 32) | payload;
}
inline constexpr Value kUndefined = make_value(tag::kUndefined, 0);
inline constexpr Value kNull = make_value(tag::kNull, 0);
inline constexpr Value kFalse = make_value(tag::kBool, 0);
inline constexpr Value kTrue = make_value(tag::kBool, 1);
inline constexpr Value kException = make_value(tag::kException, 0);
inline constexpr Value kUninitialized = make_value(tag::kUninitialized, 0);

// The raw tag as stored (doubles give arbitrary large tags).
constexpr int32_t raw_tag(Value v) { return static_cast<int32_t>(v >> 32); }
// The tag with every double folded into tag::kFloat64 (JS_VALUE_GET_NORM_TAG).
constexpr int32_t value_tag(Value v) {
  uint32_t t = static_cast<uint32_t>(v >> 32);
  return t - static_cast<uint32_t>(tag::kFirst) >= static_cast<uint32_t>(tag::kFloat64 - tag::kFirst)
             ? tag::kFloat64
             : static_cast<int32_t>(t);
}
constexpr uint32_t payload(Value v) { return static_cast<uint32_t>(v); }
constexpr bool has_ref_count(Value v) {
  return static_cast<uint32_t>(raw_tag(v)) >= static_cast<uint32_t>(tag::kFirst);
}

constexpr bool is_exception(Value v) { return raw_tag(v) == tag::kException; }
constexpr bool is_undefined(Value v) { return raw_tag(v) == tag::kUndefined; }
constexpr bool is_null(Value v) { return raw_tag(v) == tag::kNull; }
constexpr bool is_bool(Value v) { return raw_tag(v) == tag::kBool; }
constexpr bool is_int(Value v) { return raw_tag(v) == tag::kInt; }
constexpr bool is_float64(Value v) { return value_tag(v) == tag::kFloat64; }
constexpr bool is_number(Value v) { return is_int(v) || is_float64(v); }
constexpr bool is_string(Value v) { return raw_tag(v) == tag::kString || raw_tag(v) == tag::kStringRope; }
constexpr bool is_symbol(Value v) { return raw_tag(v) == tag::kSymbol; }
constexpr bool is_object(Value v) { return raw_tag(v) == tag::kObject; }
constexpr bool is_big_int(Value v) { return raw_tag(v) == tag::kBigInt || raw_tag(v) == tag::kShortBigInt; }

constexpr int32_t get_int(Value v) { return static_cast<int32_t>(payload(v)); }
constexpr bool get_bool(Value v) { return payload(v) != 0; }
double get_float64(Value v);
// Any number (int or double) as a double; 0 for other values.
double get_number(Value v);

Value new_float64(double d);  // always a double value (NaN canonicalised)
constexpr Value new_int32(int32_t i) { return make_value(tag::kInt, static_cast<uint32_t>(i)); }
constexpr Value new_bool(bool b) { return b ? kTrue : kFalse; }
// A number the way the engine makes one: an int when the double is a 32-bit
// integer (not -0), a double otherwise.
Value new_number(double d);

// Flags of Context::eval (JS_EVAL_*).
inline constexpr int kEvalGlobal = 0;
inline constexpr int kEvalModule = 1;
inline constexpr int kEvalStrict = 1 << 3;
inline constexpr int kEvalCompileOnly = 1 << 5;
inline constexpr int kEvalBacktraceBarrier = 1 << 6;
// Flags of write_object / read_object.
inline constexpr int kWriteBytecode = 1 << 0;
inline constexpr int kWriteStripSource = 1 << 4;
inline constexpr int kWriteStripDebug = 1 << 5;
inline constexpr int kReadBytecode = 1 << 0;

class Context;

// A host function: called with the calling context, `this` and the script's
// arguments (borrowed; args.size() is the number the script passed). Returns
// an owned value, or kException after raising one (Context::throw_*).
// It must not throw C++ exceptions; if it does, the script sees an
// InternalError. A trap of the instance during the call passes through it as
// an exception of the engine layer's own (not a std::exception): let it pass,
// hold resources in objects with destructors, and do not catch (...) around
// calls into the engine without rethrowing.
using HostFunction = std::function<Value(Context& ctx, Value this_val, std::span<const Value> args)>;

// Called for every promise rejection state change: is_handled false when a
// promise is rejected with no handler, true when a handler is attached later.
// promise and reason are borrowed.
using RejectionTracker = std::function<void(Context& ctx, Value promise, Value reason, bool is_handled)>;

// The address space every Runtime reserves for its instance's memory.
inline constexpr uint64_t kInstanceAddressSpace = uint64_t(8) << 30;

struct RuntimeOptions {
  // Engine stack budget (JS_SetMaxStackSize); deeper recursion raises a
  // RangeError instead of exhausting the instance. The instance has 1 MiB of
  // stack; one level of script recursion takes about 240 bytes of it.
  uint32_t max_stack_size = 768 * 1024;
  // JS_SetMemoryLimit in bytes; 0 means no limit beyond the 4 GiB address space.
  uint32_t memory_limit = 0;
};

class Runtime {
 public:
  // A fresh module instance with a new JSRuntime in it. On failure returns
  // nullptr and sets `error` (the engine's or the instance's reason).
  static std::unique_ptr<Runtime> create(const RuntimeOptions& options, std::string& error);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // A new context with all standard built-ins; nullptr and `error` on failure.
  // Contexts must be destroyed before their runtime.
  std::unique_ptr<Context> new_context(std::string& error);

  bool trapped() const { return trapped_; }
  const std::string& trap_message() const { return trap_message_; }

  // The interrupt handler polled by the engine; returning true interrupts
  // the running script with an uncatchable "interrupted" error.
  void set_interrupt_handler(std::function<bool()> handler);
  void set_rejection_tracker(RejectionTracker tracker);
  void set_memory_limit(uint32_t bytes);
  void run_gc();

  // Runs one pending job. 1: a job ran (an exception it threw was cleared
  // and ignored), 0: the queue is empty, -1: the instance trapped.
  int execute_pending_job();
  bool is_job_pending();
  // Runs jobs until the queue is empty or max_jobs ran; returns the count.
  uint64_t run_pending_jobs(uint64_t max_jobs);

  std::string version();  // JS_GetVersion(), "0.16.2"

  // Linear memory. mem() is bounds-checked and returns nullptr when the range
  // is outside the memory; the pointer is valid until the next engine call.
  uint8_t* mem(Ptr p, uint32_t len);
  Ptr malloc(uint32_t n);  // 0 on failure
  void free(Ptr p);
  // Copies the bytes into a new malloc block followed by a NUL; 0 on failure.
  Ptr copy_in(std::string_view bytes);
  std::string copy_out(Ptr p, uint32_t len);

  Z_quickjs_instance_t* instance() { return inst_.get(); }
  Ptr rt_ptr() const { return rt_; }

  // Runs `fn` with trap protection. Returns false when the instance trapped
  // (now or earlier). Nested calls (from host functions) are allowed; a trap
  // in a nested call does not return here but unwinds to the outermost call.
  bool guarded(const std::function<void()>& fn);

 private:
  friend class Context;
  friend struct Detail;
  Runtime();

  std::unique_ptr<Z_quickjs_instance_t> inst_;
  std::unique_ptr<::Z_env_instance_t> env_;
  std::unique_ptr<::Z_wasi_snapshot_preview1_instance_t> wasi_;
  Ptr rt_ = 0;
  uint32_t host_fn_slot_ = 0;    // table index of the host-function trampoline
  uint32_t interrupt_slot_ = 0;  // table index of the interrupt trampoline
  uint32_t rejection_slot_ = 0;  // table index of the rejection trampoline
  int depth_ = 0;
  bool trapped_ = false;
  std::string trap_message_;
  std::function<bool()> interrupt_;
  RejectionTracker rejection_;
  std::vector<HostFunction> host_fns_;
  std::unordered_map<Ptr, Context*> contexts_;
};

// What a thrown value says about itself.
struct ExceptionInfo {
  bool is_error = false;           // an Error object (JS_IsError)
  std::optional<std::string> message;  // its "message" property as text, if any
  std::optional<std::string> stack;    // its "stack" property when it is a text
};

class Context {
 public:
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  Runtime& runtime() { return rt_; }
  Ptr ctx_ptr() const { return ctx_; }
  bool trapped() const { return rt_.trapped(); }

  // Evaluates source text (copied in, NUL-terminated) under `filename`.
  Value eval(std::string_view source, std::string_view filename, int flags);
  // The same, with the source's first line counted as line `first_line` in
  // error positions and stack traces (JS_Eval2). It may be negative; the
  // engine takes 0 for "not given" and counts from 1 then.
  Value eval(std::string_view source, std::string_view filename, int flags, int first_line);
  // Evaluates a compiled function object (consumes it): JS_EvalFunction.
  Value eval_function(Value fn);
  // Serialises a value (with kWriteBytecode: a compiled function). nullopt and
  // a pending exception on failure.
  std::optional<std::vector<uint8_t>> write_object(Value v, int flags);
  Value read_object(std::span<const uint8_t> bytes, int flags);

  // Exceptions.
  Value get_exception();  // takes the pending exception (owned)
  bool has_exception();
  void clear_exception();
  ExceptionInfo exception_info(Value thrown);
  Value throw_value(Value v);  // consumes v; returns kException
  Value throw_type_error(std::string_view message);
  Value throw_range_error(std::string_view message);
  Value throw_error(std::string_view message);  // a plain Error
  Value throw_internal_error(std::string_view message);

  // Ownership.
  void free(Value v);
  Value dup(Value v);

  // Construction.
  Value new_string(std::string_view utf8);
  Value new_object();
  Value new_array();
  Value new_error();
  Value global_object();
  // A host function with the declared parameter count `length`.
  Value new_function(std::string_view name, int length, HostFunction fn);

  // Conversion. to_string gives the script's string conversion (nullopt when
  // that throws; the exception stays pending). string_of reads a string value
  // without conversion (nullopt for non-strings).
  std::optional<std::string> to_string(Value v);
  std::optional<std::string> string_of(Value v);
  std::optional<double> to_float64(Value v);
  std::optional<int32_t> to_int32(Value v);
  bool to_bool(Value v);

  // Binary data. new_array_buffer makes an ArrayBuffer of `size` zero bytes
  // with the script's own constructor, so a size the engine refuses raises
  // its RangeError (kException then). array_buffer_bytes gives the host view
  // of an ArrayBuffer's bytes in the instance's memory, valid until the next
  // call into the engine; nothing for any other value.
  Value new_array_buffer(uint64_t size);
  std::optional<std::span<uint8_t>> array_buffer_bytes(Value v);

  // Properties. set_* consume `value`; they return false on failure (a
  // pending exception).
  Value get_property(Value obj, std::string_view name);
  Value get_index(Value obj, uint32_t index);
  bool set_property(Value obj, std::string_view name, Value value);
  bool set_index(Value obj, uint32_t index, Value value);
  bool set_global(std::string_view name, Value value);
  std::optional<int64_t> length_of(Value obj);  // the "length" property

  // Tests.
  bool is_error(Value v);
  bool is_array(Value v);
  bool is_function(Value v);
  bool is_promise(Value v);
  bool strict_equal(Value a, Value b);

  // Calls.
  Value call(Value fn, Value this_val, std::span<const Value> args);

 private:
  friend class Runtime;
  friend struct Detail;
  Context(Runtime& rt, Ptr ctx) : rt_(rt), ctx_(ctx) {}
  Value throw_new(const char* constructor, std::string_view message);
  Value construct_global(const char* constructor, Value arg);
  Runtime& rt_;
  Ptr ctx_;
};

// An owned value that frees itself.
class Val {
 public:
  Val() = default;
  Val(Context& c, Value v) : c_(&c), v_(v) {}
  Val(Val&& o) noexcept : c_(o.c_), v_(o.v_) { o.c_ = nullptr; }
  Val& operator=(Val&& o) noexcept {
    if (this != &o) {
      reset();
      c_ = o.c_;
      v_ = o.v_;
      o.c_ = nullptr;
    }
    return *this;
  }
  Val(const Val&) = delete;
  Val& operator=(const Val&) = delete;
  ~Val() { reset(); }
  Value get() const { return v_; }
  Value release() {
    c_ = nullptr;
    return v_;
  }
  void reset() {
    if (c_) c_->free(v_);
    c_ = nullptr;
  }
  bool is_exception() const { return qjs::is_exception(v_); }

 private:
  Context* c_ = nullptr;
  Value v_ = kUndefined;
};

}  // namespace quiba::js::qjs
