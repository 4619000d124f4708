#include "js/natives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <set>

#include "js/runtime.h"

namespace quiba::js::natives {
namespace {

TEST(NativeTable, HasTheFixedRowsInOrder) {
  const auto& t = native_table();
  ASSERT_EQ(t.size(), 158u);
  EXPECT_EQ(t[0].name, "_createCanvas");
  EXPECT_EQ(t[2].name, "freeHandle");
  EXPECT_EQ(t[46].name, "_progressStart");
  EXPECT_EQ(t[100].name, "_readWatermark");
  EXPECT_EQ(t[101].name, "_mark");
  EXPECT_EQ(t[114].name, "_provenanceInit");
  EXPECT_EQ(t[157].name, "_oxFilters");
  std::set<std::string_view> names;
  for (const auto& row : t) EXPECT_TRUE(names.insert(row.name).second) << row.name;
  const NativeSpec* save = find_spec("_saveImageResult");
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(save->params, (std::vector<Param>{Param::Number, Param::Text, Param::Int, Param::Int, Param::Text,
                                              Param::Int, Param::OptText}));
  EXPECT_EQ(find_spec("_provenanceHistoryClean")->params, (std::vector<Param>{Param::OptText}));
  EXPECT_EQ(find_spec("_animationFrameCount")->result, Ret::Integer);
}

// Lists the rows that no family implements yet (informational; it passes).
TEST(NativeTable, ListsMissingNatives) {
  auto missing = missing_natives();
  std::cout << missing.size() << " of " << native_table().size() << " natives not implemented yet:";
  for (auto n : missing) std::cout << ' ' << n;
  std::cout << '\n';
  ::testing::Test::RecordProperty("missing_natives", static_cast<int>(missing.size()));
  EXPECT_LE(missing.size(), native_table().size());
}

TEST(NativeTable, EveryRegisteredNativeIsARow) {
  auto unknown = unknown_natives();
  EXPECT_TRUE(unknown.empty()) << "not in the table: " << (unknown.empty() ? "" : unknown.front());
}

// A test-only spec with every parameter kind, called through call_native.
class Conversion : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    rt = qjs::Runtime::create({}, err);
    ASSERT_TRUE(rt);
    ctx = rt->new_context(err);
    ASSERT_TRUE(ctx);
    install("probe", {Param::Number, Param::Float, Param::Int, Param::Text, Param::Flag, Param::Floats,
                      Param::OptText});
  }
  void TearDown() override {
    ctx.reset();
    rt.reset();
  }
  void install(const char* name, std::vector<Param> params) {
    specs.push_back(std::make_unique<NativeSpec>(NativeSpec{name, std::move(params), Ret::Text}));
    const NativeSpec* spec = specs.back().get();
    qjs::Value f = ctx->new_function(name, static_cast<int>(spec->params.size()),
                                     [spec](qjs::Context& c, qjs::Value, std::span<const qjs::Value> args) {
                                       return call_native(c, *spec, &record, args);
                                     });
    ASSERT_TRUE(ctx->set_global(name, f));
  }
  static NativeResult record(NativeArgs& a) {
    last_id = a.id(0);
    last_number = a.number(0);
    last_f32 = a.f32(1);
    last_i32 = a.i32(2);
    last_text = a.text(3);
    last_flag = a.flag(4);
    last_floats = a.floats(5);
    last_opt = a.opt_text(6);
    ++calls;
    return std::string("ok");
  }
  std::string run(const std::string& src) {
    qjs::Value v = ctx->eval(src, "eval_script", qjs::kEvalStrict);
    if (qjs::is_exception(v)) {
      qjs::Value e = ctx->get_exception();
      std::string s = "throw: " + ctx->to_string(e).value_or("?");
      ctx->free(e);
      return s;
    }
    std::string s = runtime::value_to_string(*ctx, v);
    ctx->free(v);
    return s;
  }
  std::unique_ptr<qjs::Runtime> rt;
  std::unique_ptr<qjs::Context> ctx;
  std::vector<std::unique_ptr<NativeSpec>> specs;
  static inline uint64_t last_id;
  static inline double last_number;
  static inline float last_f32;
  static inline int32_t last_i32;
  static inline std::string last_text;
  static inline bool last_flag;
  static inline std::vector<float> last_floats;
  static inline std::optional<std::string> last_opt;
  static inline int calls = 0;
};

TEST_F(Conversion, NumbersByKind) {
  struct Case {
    const char* id;
    uint64_t want_id;
    const char* i;
    int32_t want_i;
  };
  const Case cases[] = {
      {"2.9", 2, "2.7", 2},
      {"-1", 0, "-2.7", -2},
      {"NaN", 0, "NaN", 0},
      {"1e30", std::numeric_limits<uint64_t>::max(), "1e10", std::numeric_limits<int32_t>::max()},
      {"Infinity", std::numeric_limits<uint64_t>::max(), "-1e10", std::numeric_limits<int32_t>::min()},
      {"7", 7, "-Infinity", std::numeric_limits<int32_t>::min()},
  };
  for (const auto& c : cases) {
    std::string src = std::string("probe(") + c.id + ", 0.1, " + c.i + ", 's', true, [], undefined)";
    ASSERT_EQ(run(src), "ok") << src;
    EXPECT_EQ(last_id, c.want_id) << c.id;
    EXPECT_EQ(last_i32, c.want_i) << c.i;
  }
  EXPECT_EQ(last_f32, 0.1f);  // rounded to the nearest float
  ASSERT_EQ(run("probe(2.5, 1e40, 0, '', false, [1.5, -2, 1e-50], 'opt')"), "ok");
  EXPECT_EQ(last_number, 2.5);
  EXPECT_TRUE(std::isinf(last_f32));
  EXPECT_EQ(last_floats, (std::vector<float>{1.5f, -2.0f, 0.0f}));
  EXPECT_EQ(last_opt, "opt");
  EXPECT_FALSE(last_flag);
}

TEST_F(Conversion, WrongOrMissingArgumentsRaiseTheTypeErrorBeforeTheNativeRuns) {
  const char* bad[] = {
      "probe('1', 0, 0, 's', true, [], undefined)",  // a string is no number
      "probe(1, 0, 0, 5, true, [], undefined)",      // a number is no text
      "probe(1, 0, 0, 's', 1, [], undefined)",       // flags are booleans only
      "probe(1, 0, 0, 's', true, [1, 'x'], undefined)",
      "probe(1, 0, 0, 's', true, {length: 1, 0: 1}, undefined)",
      "probe(1, 0, 0, 's', true, [], 7)",
      "probe(1, 0, 0, 's', true)",                   // floats missing
      "probe()",
      "probe(undefined, 0, 0, 's', true, [], undefined)",
      "probe(1n, 0, 0, 's', true, [], undefined)",
  };
  for (const char* src : bad) {
    calls = 0;
    std::string r = run(src);
    EXPECT_EQ(r.rfind("throw: TypeError: probe: argument ", 0), 0u) << src << " -> " << r;
    EXPECT_EQ(calls, 0) << src;
  }
  EXPECT_EQ(run("probe(1, 0, 0, 7)"), "throw: TypeError: probe: argument 4 must be a string, got number");
  EXPECT_EQ(run("probe(1, 0, 0, 's', true, [1, null])"),
            "throw: TypeError: probe: argument 6: element 1 must be a number, got null");
  EXPECT_EQ(run("probe(1, 0, 0, 's', true, [])"), "ok");  // optional text left out
  EXPECT_EQ(last_opt, std::nullopt);
  EXPECT_EQ(run("probe(1, 0, 0, 's', true, [], undefined, 'extra', 9)"), "ok");  // extra ignored
}

TEST_F(Conversion, ResultsBecomeScriptValues) {
  qjs::Value s = to_script(*ctx, NativeResult(std::string("t")));
  EXPECT_EQ(ctx->string_of(s), "t");
  ctx->free(s);
  EXPECT_EQ(to_script(*ctx, NativeResult(3.0)), qjs::new_int32(3));
  EXPECT_EQ(qjs::get_float64(to_script(*ctx, NativeResult(-1.5))), -1.5);
  EXPECT_EQ(to_script(*ctx, NativeResult(int32_t{-4})), qjs::new_int32(-4));
  EXPECT_EQ(to_script(*ctx, NativeResult(Undefined{})), qjs::kUndefined);
}

TEST(EngineObject, VersionThenNativesInTableOrder) {
  runtime::EvalResult r = runtime::eval_script("JSON.stringify(Object.keys(Engine))");
  ASSERT_TRUE(r.ok) << r.text;
  std::string want = "[\"version\"";
  for (const auto& row : native_table())
    if (find_native(row.name)) want += ",\"" + std::string(row.name) + "\"";
  // Properties the script library adds follow the natives.
  EXPECT_EQ(r.text.substr(0, want.size()), want);
  runtime::EvalResult len = runtime::eval_script("Engine._progressUpdate.length");
  EXPECT_EQ(len.text, "5");
}

// Every implemented native refuses missing and wrong-typed arguments with the
// engine's TypeError before it runs (it walks whatever families are linked).
TEST(EngineObject, EveryNativeRefusesBadArgumentsWithATypeError) {
  std::string script = "const bad = [];\n";
  int checked = 0;
  for (const auto& row : native_table()) {
    if (!find_native(row.name)) continue;
    bool required = false;
    for (Param p : row.params) required = required || p != Param::OptText;
    if (!required) continue;
    ++checked;
    std::string n(row.name);
    script += "try { Engine." + n + "(); bad.push('" + n + " ran without arguments'); } catch (e) { if (!(e instanceof TypeError)) bad.push('" + n + ": ' + e); }\n";
    script += "try { Engine." + n + "(" ;
    for (size_t i = 0; i < row.params.size(); ++i) script += (i ? ", " : "") + std::string("Symbol()");
    script += "); bad.push('" + n + " took symbols'); } catch (e) { if (!(e instanceof TypeError)) bad.push('" + n + ": ' + e); }\n";
  }
  script += "bad.join('; ')";
  runtime::EvalResult r = runtime::eval_script(script);
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "");
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace quiba::js::natives
