/*
 * Tests the table of native rows the script Engine object is built from, and the layer that
 * converts script arguments into typed C++ values and native answers back into script values. The
 * table tests pin the row count, each row's name and 1-based position, name uniqueness and
 * parameter kinds. The Conversion fixture creates a fresh runtime and context per test and
 * installs test-only rows as global functions that go through call_native. Its static fields
 * record what a native actually received. Helper functions with varied signatures show how
 * native<> derives a row's argument and answer kinds from a function type. The EngineObject tests
 * run scripts in the default runtime to check Engine's key order, function lengths and argument
 * refusal.
 */
#include "js/natives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <set>

#include "js/handles.h"
#include "js/runtime.h"

namespace quiba::js::natives {
namespace {

TEST(NativeTable, HasTheFixedRowsInOrder) {
  const auto& t = native_table();
  // There are 160 rows. The indices below spot-check rows across the table, and the set catches
  // duplicate names.
  ASSERT_EQ(t.size(), 160u);
  EXPECT_EQ(t[0].name, "_createCanvas");
  EXPECT_EQ(t[2].name, "freeHandle");
  EXPECT_EQ(t[46].name, "_progressStart");
  EXPECT_EQ(t[100].name, "_readWatermark");
  EXPECT_EQ(t[101].name, "_mark");
  EXPECT_EQ(t[114].name, "_provenanceInit");
  EXPECT_EQ(t[157].name, "_oxFilters");
  EXPECT_EQ(t[159].name, "_httpStreamReadRest");
  std::set<std::string_view> names;
  // insert's second member is false when the name is already present, so each duplicate is
  // reported by name.
  for (const auto& row : t) EXPECT_TRUE(names.insert(row.name).second) << row.name;
  const NativeRow* save = find_row("_saveImageResult");
  ASSERT_NE(save, nullptr);
  // Kinds are in argument order; the trailing OptText is the only one in this row that may be left
  // out.
  EXPECT_EQ(save->params, (std::vector<ArgKind>{ArgKind::Number, ArgKind::Text, ArgKind::Int, ArgKind::Int, ArgKind::Text,
                                                ArgKind::Int, ArgKind::OptText}));
  EXPECT_EQ(find_row("_provenanceHistoryClean")->params, (std::vector<ArgKind>{ArgKind::OptText}));
  EXPECT_EQ(find_row("_animationFrameCount")->result, Ret::Integer);
}

// The Engine object's order, pinned name by name: rows come from many files,
// each with its position, and this is what they must add up to.
TEST(NativeTable, OrderIsTheEngineObjectsOrder) {
  const std::vector<std::string_view> want = {
      "_createCanvas",
      "_createPath",
      "freeHandle",
      "_registrySize",
      "_runGc",
      "_handleDimsJSON",
      "_getMetaJSON",
      "_getMetaKeyJSON",
      "_setMetaKeyJSON",
      "_unsetMetaKey",
      "_metaRegistrySize",
      "_loadSVG",
      "_loadImageJSON",
      "_saveImageResult",
      "_writeSVG",
      "_writeArtifact",
      "_readText",
      "_parseJSON",
      "_parseCSV",
      "_createImageBlank",
      "_createImageColored",
      "_createNoise",
      "_colorMatch",
      "_fillRectangle",
      "_cloneImage",
      "_animationCreate",
      "_animationAddFrame",
      "_animationFrameCount",
      "_animationSaveAPNG",
      "_animationSaveWebP",
      "_animationSaveTIFF",
      "_imageSaveTIFF",
      "_brightness",
      "_contrast",
      "_invert",
      "_grayscale",
      "_premultiplyAlpha",
      "_saturation",
      "_hue",
      "_vignette",
      "_threshold",
      "_smoothstep",
      "_sepia",
      "_removeWhiteBackground",
      "_drawText",
      "_loadFont",
      "_progressStart",
      "_progressUpdate",
      "_progressDone",
      "_progressFail",
      "_colorJitter",
      "_tint",
      "_adjustAlpha",
      "_gaussianBlur",
      "_anisotropicBlur",
      "_motionBlur",
      "_kuwahara",
      "_anisotropicKuwahara",
      "_pencilSketch",
      "_medianBlur",
      "_nonLocalMeans",
      "_boxBlur",
      "_dither",
      "_pixelate",
      "_posterize",
      "_sobel",
      "_sharpen",
      "_solarize",
      "_dilate",
      "_erode",
      "_filmGrain",
      "_addNoise",
      "_canny",
      "_bilateralBlur",
      "_oilPaint",
      "_convolve",
      "_shadowsHighlights",
      "_colorStats",
      "_applyColorTransfer",
      "_flipH",
      "_flipV",
      "_rotate",
      "_fisheye",
      "_swirl",
      "_wave",
      "_kaleidoscope",
      "_rotateExpand",
      "_crop",
      "_autocrop",
      "_resize",
      "_pad",
      "_warpPolar",
      "_warpPerspective",
      "_warpGrid",
      "_stampGrid",
      "_blend",
      "_blendAt",
      "_applyMask",
      "_differenceMap",
      "_watermark",
      "_readWatermark",
      "_mark",
      "_readMark",
      "_protect",
      "_verify",
      "_provenanceIdentity",
      "_provenanceKeyProof",
      "_provenanceBackup",
      "_provenanceRestore",
      "_provenanceHistory",
      "_provenancePkiProof",
      "_provenanceVerifySeal",
      "_provenanceHistorySize",
      "_provenanceHistoryClean",
      "_provenanceInit",
      "_compare",
      "_stats",
      "_histogram",
      "_dominantColors",
      "_perceptualHash",
      "_orientationField",
      "_getPixel",
      "_setPixel",
      "_canvasFill",
      "_canvasPen",
      "_canvasDrawPath",
      "_canvasDrawPathStr",
      "_canvasSave",
      "_canvasRestore",
      "_canvasTranslate",
      "_canvasScale",
      "_canvasRotate",
      "_canvasLinearGradient",
      "_canvasRadialGradient",
      "_canvasToImage",
      "_pathMoveTo",
      "_pathLineTo",
      "_pathQuadTo",
      "_pathCubicTo",
      "_pathRect",
      "_pathCircle",
      "_pathClose",
      "_imageToSVG",
      "_toolApply",
      "_toolApplyJSON",
      "_toolBatchBegin",
      "_toolBatchPush",
      "_toolBatchApply",
      "_toolBatchAbort",
      "_http",
      "_loadImageFromB64",
      "_env",
      "_httpStreamOpen",
      "_httpStreamRead",
      "_httpStreamClose",
      "_setHttpAllowList",
      "_oxFilter",
      "_oxFilters",
      "_httpStreamReadBytes",
      "_httpStreamReadRest",
  };
  const auto& t = native_table();
  // ASSERT stops the test before indexing past a table shorter than the list.
  ASSERT_GE(t.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(t[i].name, want[i]) << "row " << i + 1;
    // Positions are 1-based, so row i must carry position i+1; the message above prints that same
    // 1-based number.
    EXPECT_EQ(t[i].position, static_cast<int>(i + 1)) << t[i].name;
  }
}

// Lists the rows that no family implements yet (informational; it passes).
TEST(NativeTable, ListsMissingNatives) {
  // missing_natives lists rows without an implementation. The count is printed and recorded as a
  // test property, and the only check is an upper bound, so this test never fails on missing rows.
  auto missing = missing_natives();
  std::cout << missing.size() << " of " << native_table().size() << " natives not implemented yet:";
  for (auto n : missing) std::cout << ' ' << n;
  std::cout << '\n';
  ::testing::Test::RecordProperty("missing_natives", static_cast<int>(missing.size()));
  EXPECT_LE(missing.size(), native_table().size());
}

TEST(NativeTable, NamesAndPositionsAreDistinctWithoutGaps) {
  auto conflicts = table_conflicts();
  // On failure only the first conflict description is printed.
  EXPECT_TRUE(conflicts.empty()) << "conflicting row: " << (conflicts.empty() ? "" : conflicts.front());
}

// A test-only row with every parameter kind, called through call_native.
class Conversion : public ::testing::Test {
 protected:
  // Every test gets its own runtime and context, so globals installed by one test never reach the
  // next.
  void SetUp() override {
    std::string err;
    rt = qjs::Runtime::create({}, err);
    ASSERT_TRUE(rt);
    ctx = rt->new_context(err);
    ASSERT_TRUE(ctx);
    // probe takes one argument of each kind, in the index order record reads them.
    install("probe", {ArgKind::Number, ArgKind::Float, ArgKind::Int, ArgKind::Text, ArgKind::Flag, ArgKind::Floats,
                      ArgKind::OptText});
  }
  void TearDown() override {
    // The context is released before the runtime it was created from.
    ctx.reset();
    rt.reset();
  }
  void install(const char* name, std::vector<ArgKind> params) {
    // Test rows use position 0, answer with Text and run record.
    install_row(NativeRow{name, 0, std::move(params), Ret::Text, &record});
  }
  void install_row(NativeRow r) {
    // Rows are held by unique_ptr so the row pointer captured by the lambda stays valid while
    // later push_backs move the vector's elements.
    rows.push_back(std::make_unique<NativeRow>(std::move(r)));
    const NativeRow* row = rows.back().get();
    // The function's declared length is the parameter count. The lambda hands the script arguments
    // to call_native, which checks and converts them before the row's function runs.
    qjs::Value f = ctx->new_function(row->name, static_cast<int>(row->params.size()),
                                     [row](qjs::Context& c, qjs::Value, std::span<const qjs::Value> args) {
                                       return call_native(c, *row, args);
                                     });
    ASSERT_TRUE(ctx->set_global(row->name, f));
  }
  // Reads each argument with the accessor matching probe's kind at that index and stores it
  // statically, since a row's function is a plain function with no fixture instance. calls shows
  // whether the native ran at all.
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
    // Strict evaluation. A thrown exception becomes "throw: " plus its string form, so errors and
    // answers are compared as plain text.
    qjs::Value v = ctx->eval(src, "eval_script", qjs::kEvalStrict);
    if (qjs::is_exception(v)) {
      qjs::Value e = ctx->get_exception();
      std::string s = "throw: " + ctx->to_string(e).value_or("?");
      ctx->free(e);
      return s;
    }
    std::string s = runtime::value_to_string(*ctx, v);
    // Both the exception and the result are freed, keeping value lifetimes balanced.
    ctx->free(v);
    return s;
  }
  std::unique_ptr<qjs::Runtime> rt;
  std::unique_ptr<qjs::Context> ctx;
  std::vector<std::unique_ptr<NativeRow>> rows;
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
  // Id conversion truncates toward zero, gives 0 for negatives and NaN, and saturates large values
  // (1e30 gives the uint64 maximum). Int truncates toward zero and clamps to int32, so -2.7 gives
  // -2 and 1e10 gives the int32 maximum.
  const Case cases[] = {
      {"2.9", 2, "2.7", 2},
      {"-1", 0, "-2.7", -2},
      {"NaN", 0, "NaN", 0},
      {"1e30", std::numeric_limits<uint64_t>::max(), "1e10", std::numeric_limits<int32_t>::max()},
      {"Infinity", std::numeric_limits<uint64_t>::max(), "-1e10", std::numeric_limits<int32_t>::min()},
      {"7", 7, "-Infinity", std::numeric_limits<int32_t>::min()},
  };
  for (const auto& c : cases) {
    // All other arguments are fixed valid values, so only the two numbers under test vary.
    std::string src = std::string("probe(") + c.id + ", 0.1, " + c.i + ", 's', true, [])";
    ASSERT_EQ(run(src), "ok") << src;
    EXPECT_EQ(last_id, c.want_id) << c.id;
    EXPECT_EQ(last_i32, c.want_i) << c.i;
  }
  EXPECT_EQ(last_f32, 0.1f);  // rounded to the nearest float
  // In the Floats list, 1e-50 is below the smallest float and arrives as 0.
  ASSERT_EQ(run("probe(2.5, 1e40, 0, '', false, [1.5, -2, 1e-50], 'opt')"), "ok");
  EXPECT_EQ(last_number, 2.5);
  EXPECT_EQ(last_floats, (std::vector<float>{1.5f, -2.0f, 0.0f}));
  EXPECT_EQ(last_opt, "opt");
  EXPECT_FALSE(last_flag);
}

// A finite number beyond the float range is the largest float of its sign,
// alone and in a list, so that no finite number reaches a native as an
// infinity; the infinities and NaN arrive as they are.
TEST_F(Conversion, FiniteNumbersBeyondTheFloatRangeAreTheLargestFloat) {
  const float big = std::numeric_limits<float>::max();
  const float inf = std::numeric_limits<float>::infinity();
  // Each pair is script text and the float expected for it. Finite values beyond the float maximum
  // become ±max in either direction, and the infinities stay infinite.
  const std::pair<const char*, float> cases[] = {
      {"1e40", big},         {"-1e40", -big},       {"3.5e38", big},  {"-1e308", -big},
      {"3.4028235e38", big}, {"Infinity", inf},     {"-Infinity", -inf},
  };
  for (const auto& [given, want] : cases) {
    // The same value goes into the Float argument and into a Floats list, so both conversions are
    // checked against one expectation.
    const std::string src = std::string("probe(1, ") + given + ", 0, '', false, [" + given + ", 0.5])";
    ASSERT_EQ(run(src), "ok") << src;
    EXPECT_EQ(last_f32, want) << given;
    EXPECT_EQ(last_floats, (std::vector<float>{want, 0.5f})) << given;
  }
  // NaN never compares equal, so the list is checked element by element with isnan.
  ASSERT_EQ(run("probe(1, NaN, 0, '', false, [NaN])"), "ok");
  EXPECT_TRUE(std::isnan(last_f32));
  ASSERT_EQ(last_floats.size(), 1u);
  EXPECT_TRUE(std::isnan(last_floats[0]));
}

// A list of Numbers keeps every number as the script gave it.
TEST_F(Conversion, NumbersListsKeepTheNumbersAsGiven) {
  // Static, so the captureless lambda can store into it.
  static std::vector<double> seen;
  install_row(NativeRow{"numbers", 0, {ArgKind::Numbers}, Ret::Text, [](NativeArgs& a) -> NativeResult {
                          seen = a.numbers(0);
                          return std::string("ok");
                        }});
  // The Numbers kind keeps doubles: 3.5e38 is not clamped. The last value is compared with the
  // same literal parsed as a double, so any rounding is the same on both sides.
  ASSERT_EQ(run("numbers([3.5e38, 0.1, -1e308, 9007199254740993])"), "ok");
  EXPECT_EQ(seen, (std::vector<double>{3.5e38, 0.1, -1e308, 9007199254740993.0}));
  // Element indices are 0-based ('x' is element 1), while argument numbers are 1-based.
  EXPECT_EQ(run("numbers([1, 'x'])"), "throw: TypeError: numbers: argument 1: element 1 must be a number, got string");
}

TEST_F(Conversion, WrongOrMissingArgumentsRaiseTheTypeErrorBeforeTheNativeRuns) {
  // Each call breaks one rule. The loop requires a TypeError naming probe and an argument, and
  // calls staying 0 shows the native was never entered.
  const char* bad[] = {
      "probe('1', 0, 0, 's', true, [])",  // a string is no number
      "probe(1, 0, 0, 5, true, [])",      // a number is no text
      "probe(1, 0, 0, 's', 1, [])",       // flags are booleans only
      "probe(1, 0, 0, 's', true, [1, 'x'])",
      "probe(1, 0, 0, 's', true, {length: 1, 0: 1})",
      "probe(1, 0, 0, 's', true, [], 7)",
      "probe(1, 0, 0, 's', true, [], undefined)",  // only a text left out is absent
      "probe(1, 0, 0, 's', true)",                    // floats missing
      "probe()",
      "probe(undefined, 0, 0, 's', true, [])",
      "probe(1n, 0, 0, 's', true, [])",
  };
  for (const char* src : bad) {
    calls = 0;
    std::string r = run(src);
    EXPECT_EQ(r.rfind("throw: TypeError: probe: argument ", 0), 0u) << src << " -> " << r;
    EXPECT_EQ(calls, 0) << src;
  }
  // The message gives the 1-based argument number, the expected type and the script type actually
  // received.
  EXPECT_EQ(run("probe(1, 0, 0, 7)"), "throw: TypeError: probe: argument 4 must be a string, got number");
  EXPECT_EQ(run("probe(1, 0, 0, 's', true, [1, null])"),
            "throw: TypeError: probe: argument 6: element 1 must be a number, got null");
  EXPECT_EQ(run("probe(1, 0, 0, 's', true, [])"), "ok");  // optional text left out
  EXPECT_EQ(last_opt, std::nullopt);
  EXPECT_EQ(run("probe(1, 0, 0, 's', true, [], undefined)"),
            "throw: TypeError: probe: argument 7 must be a string, got undefined");
  EXPECT_EQ(run("probe(1, 0, 0, 's', true, [], 'o', 'extra', 9)"), "ok");  // extra ignored
}

TEST_F(Conversion, ResultsBecomeScriptValues) {
  // to_script maps each NativeResult alternative to a script value: text to a string, a whole
  // double such as 3.0 to an int32 value, -1.5 to a float64, int32 as is, and Undefined to
  // undefined.
  qjs::Value s = to_script(*ctx, NativeResult(std::string("t")));
  EXPECT_EQ(ctx->string_of(s), "t");
  ctx->free(s);
  EXPECT_EQ(to_script(*ctx, NativeResult(3.0)), qjs::new_int32(3));
  EXPECT_EQ(qjs::get_float64(to_script(*ctx, NativeResult(-1.5))), -1.5);
  EXPECT_EQ(to_script(*ctx, NativeResult(int32_t{-4})), qjs::new_int32(-4));
  EXPECT_EQ(to_script(*ctx, NativeResult(Undefined{})), qjs::kUndefined);
}

// What a row takes from its function's signature: the argument kinds, their
// conversions and the kind of answer.
std::string all_kinds(double n, float f, int32_t i, std::string_view t, bool b, std::span<const float> l,
                      const std::optional<std::string>& o) {
  // Joins every received value into one text, so one script result shows all the conversions; a
  // missing optional text prints as "-".
  std::string out = std::to_string(n) + "|" + std::to_string(f) + "|" + std::to_string(i) + "|" + std::string(t) +
                    "|" + (b ? "T" : "F") + "|" + std::to_string(l.size()) + "|" + o.value_or("-");
  return out;
}
// A uint64_t parameter maps to the Int kind.
std::string size_text(uint64_t size) { return std::to_string(size); }
double half(double v) { return v / 2; }
int32_t count(const std::string& t) { return static_cast<int32_t>(t.size()); }
void nothing(bool) {}
// A Status answer maps to Text: empty on success, the failure message otherwise.
Status positive(float v) { return v > 0 ? Status() : fail("not positive"); }
// Scales R by factor; refuses a negative factor and changes nothing.
Status scale_red(::ops::RgbaFloatImage& im, float factor) {
  // The refusal returns before any pixel changes. R is the first of the four floats of each pixel.
  if (factor < 0) return fail("negative factor");
  for (size_t p = 0; p < im.pixel_count(); ++p) im.data[p * 4] *= factor;
  return {};
}

TEST_F(Conversion, RowsTakeKindsAndAnswersFromTheSignature) {
  // native<> builds the row from all_kinds' function type. The second argument is the position, 0
  // for rows outside the table.
  const NativeRow typed = native<&all_kinds>("typed", 0);
  EXPECT_EQ(typed.params, (std::vector<ArgKind>{ArgKind::Number, ArgKind::Float, ArgKind::Int, ArgKind::Text,
                                                 ArgKind::Flag, ArgKind::Floats, ArgKind::OptText}));
  EXPECT_EQ(typed.result, Ret::Text);
  install_row(typed);
  // -2.7 truncates to -2, and the left-out optional text prints as "-".
  EXPECT_EQ(run("typed(1.5, 0.25, -2.7, 'x', true, [1, 2])"), "1.500000|0.250000|-2|x|T|2|-");
  EXPECT_EQ(run("typed(1, 0, 0, 'x', false, [], 'o')"), "1.000000|0.000000|0|x|F|0|o");
  // A derived row checks arguments exactly as a hand-written row does.
  EXPECT_EQ(run("typed(1, 0, 0, 7)"), "throw: TypeError: typed: argument 4 must be a string, got number");

  install_row(native<&size_text>("size", 0));
  EXPECT_EQ(rows.back()->params, std::vector<ArgKind>{ArgKind::Int});
  // 3.9 truncates to 3.
  EXPECT_EQ(run("size(3.9)"), "3");
  EXPECT_EQ(run("size(-1)"), "18446744073709551615");  // a negative size reads as a huge one

  struct Case {
    NativeRow row;
    const char* call;
    Ret result;
    const char* answer;
  };
  // A double answer is Number, int32_t is Integer, void is Undefined and Status is Text.
  // Refusal::Quiet turns a failure's message into an empty answer, as quiet(-1) shows.
  const Case cases[] = {
      {native<&half>("half", 0), "half(3)", Ret::Number, "1.5"},
      {native<&count>("count", 0), "count('abc')", Ret::Integer, "3"},
      {native<&nothing>("nothing", 0), "nothing(true)", Ret::Undefined, "undefined"},
      {native<&positive>("positive", 0), "positive(1)", Ret::Text, ""},
      {native<&positive>("refused", 0), "refused(-1)", Ret::Text, "not positive"},
      {native<&positive, Refusal::Quiet>("quiet", 0), "quiet(-1)", Ret::Text, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.row.result, c.result) << c.call;
    install_row(c.row);
    // run prints an undefined result as "undefined" and a text answer without quotes.
    EXPECT_EQ(run(c.call), c.answer) << c.call;
  }
}

// Bytes become an ArrayBuffer, whether given in pieces or written in place;
// a failure of the writer is the answer instead. A native that runs out of
// memory raises an error that names it, never the library's bare text.
TEST_F(Conversion, BytesAnswersAndMemoryFailures) {
  // The pieces are joined in order into one ArrayBuffer; the empty piece adds no bytes.
  install_row(NativeRow{"pieces", 0, {}, Ret::Bytes, [](NativeArgs&) -> NativeResult {
                          ByteAnswer a;
                          a.pieces = {"ab", "", "c"};
                          return a;
                        }});
  install_row(NativeRow{"filled", 0, {ArgKind::Flag}, Ret::Bytes, [](NativeArgs& args) -> NativeResult {
                          ByteAnswer a;
                          // With fill, a buffer of size bytes is made first and the callback
                          // writes into it. A returned message becomes the answer instead of the
                          // buffer.
                          a.size = 3;
                          const bool fails = args.flag(0);
                          a.fill = [fails](std::span<uint8_t> dst) -> std::optional<std::string> {
                            if (fails) return std::string("cut short");
                            dst[0] = 1, dst[1] = 2, dst[2] = 255;
                            return std::nullopt;
                          };
                          return a;
                        }});
  // bad_alloc thrown from a native must come back to the script as a RangeError that names the
  // row.
  install_row(NativeRow{"greedy", 0, {}, Ret::Text, [](NativeArgs&) -> NativeResult { throw std::bad_alloc(); }});
  EXPECT_EQ(run("const p = pieces(); p instanceof ArrayBuffer && Array.from(new Uint8Array(p)).join()"), "97,98,99");
  EXPECT_EQ(run("Array.from(new Uint8Array(filled(false))).join()"), "1,2,255");
  EXPECT_EQ(run("filled(true)"), "cut short");
  EXPECT_EQ(run("try { greedy(); } catch (e) { `${e.name}: ${e.message}`; }"), "RangeError: greedy: out of memory");
}

TEST_F(Conversion, AnImageParameterLooksTheHandleUpAndBorrowsItsPixels) {
  const NativeRow answered = native<&scale_red>("scaleRed", 0);
  // The image reference appears to the script as a Number handle, followed by the function's own
  // parameters.
  EXPECT_EQ(answered.params, (std::vector<ArgKind>{ArgKind::Number, ArgKind::Float}));
  EXPECT_EQ(answered.result, Ret::Text);
  install_row(answered);
  install_row(native<&scale_red, Refusal::Quiet>("scaleRedQuiet", 0));
  // A 2x1 image with red 0.5 in each pixel, stored in the process-wide handle table.
  const uint64_t id = ::js::handles::insert(::js::handles::image_entry(*::js::JsImage::filled(2, 1, 0.5f, 0, 0, 1)));
  const std::string sid = std::to_string(id);
  auto red = [&] { return ::js::handles::image_ptr(id)->data[0]; };

  // 0.5 times 2 gives 1.0, written into the stored image itself.
  EXPECT_EQ(run("scaleRed(" + sid + ", 2)"), "");
  EXPECT_EQ(red(), 1.0f);
  EXPECT_EQ(run("scaleRed(" + sid + ", -1)"), "negative factor");
  // Quiet hides the refusal text; either way the pixels stay at 1.0.
  EXPECT_EQ(run("scaleRedQuiet(" + sid + ", -1)"), "");
  EXPECT_EQ(red(), 1.0f);  // refused: unchanged
  // Two pixels of four floats: the buffer still holds all 8 values after being lent.
  EXPECT_EQ(::js::handles::image_ptr(id)->data.size(), 8u);
  // An unknown id fails before the function runs, and the id is printed as the script gave it.
  EXPECT_EQ(run("scaleRed(7e9, 2)"), "invalid image handle 7000000000");
  ::js::handles::image_ptr(id)->data.resize(5);
  // With 5 values instead of the 2x1x4 = 8 it needs, the shape check refuses the image.
  EXPECT_EQ(run("scaleRed(" + sid + ", 2)"), "image buffer has 5 values, expected 2x1x4");
  ::js::handles::free(id);
  // After free, the same id is unknown again.
  EXPECT_EQ(run("scaleRed(" + sid + ", 2)"), "invalid image handle " + sid);
}

// Rows bound to operations take their kinds from the operation.
TEST(NativeTable, BoundRowsTakeTheirOperationsKinds) {
  ASSERT_NE(find_native("_gaussianBlur"), nullptr);
  // The image parameter shows up as a Number handle, followed by the operation's own parameters.
  EXPECT_EQ(find_row("_gaussianBlur")->params, (std::vector<ArgKind>{ArgKind::Number, ArgKind::Float}));
  EXPECT_EQ(find_row("_convolve")->params,
            (std::vector<ArgKind>{ArgKind::Number, ArgKind::Floats, ArgKind::Int, ArgKind::Int}));
  EXPECT_EQ(find_row("_addNoise")->params,
            (std::vector<ArgKind>{ArgKind::Number, ArgKind::Int, ArgKind::Float, ArgKind::Int, ArgKind::Number}));
  EXPECT_EQ(find_row("_runGc")->params, std::vector<ArgKind>{});
  // _runGc takes nothing and answers undefined; _cloneImage answers a Number.
  EXPECT_EQ(find_row("_runGc")->result, Ret::Undefined);
  EXPECT_EQ(find_row("_cloneImage")->result, Ret::Number);
}

TEST(EngineObject, VersionThenNativesInTableOrder) {
  // Object.keys gives string keys in insertion order, so this checks the order in which Engine was
  // filled.
  runtime::EvalResult r = runtime::eval_script("JSON.stringify(Object.keys(Engine))");
  ASSERT_TRUE(r.ok) << r.text;
  // version comes first, then each implemented native in table order; rows without an
  // implementation are skipped.
  std::string want = "[\"version\"";
  for (const auto& row : native_table())
    if (find_native(row.name)) want += ",\"" + std::string(row.name) + "\"";
  // Properties the script library adds follow the natives.
  EXPECT_EQ(r.text.substr(0, want.size()), want);
  // A function's length counts the arguments up to the first that may be
  // left out.
  runtime::EvalResult len = runtime::eval_script(
      "[Engine._progressUpdate.length, Engine._provenanceHistoryClean.length, Engine._provenanceInit.length, "
      "Engine._saveImageResult.length].join(' ')");
  // _saveImageResult's seven parameters end in an OptText, which gives 6; _provenanceHistoryClean
  // takes only an OptText, which gives 0.
  EXPECT_EQ(len.text, "5 0 1 6");
  // An argument that may be left out but is given as undefined is refused
  // before the native runs, not taken as left out.
  runtime::EvalResult undef = runtime::eval_script(
      "try { Engine._provenanceHistoryClean(undefined); 'ran' } catch (e) { `${e.name}: ${e.message}` }");
  EXPECT_EQ(undef.text, "TypeError: _provenanceHistoryClean: argument 1 must be a string, got undefined");
}

// Every implemented native refuses missing and wrong-typed arguments with the
// engine's TypeError before it runs (it walks whatever families are linked).
TEST(EngineObject, EveryNativeRefusesBadArgumentsWithATypeError) {
  // Builds one script with two try blocks per checked native and collects failures in bad, so a
  // single eval reports them all.
  std::string script = "const bad = [];\n";
  int checked = 0;
  for (const auto& row : native_table()) {
    if (!find_native(row.name)) continue;
    bool required = false;
    // Rows whose parameters are all OptText are skipped, because a call with no arguments is valid
    // for them.
    for (ArgKind p : row.params) required = required || p != ArgKind::OptText;
    if (!required) continue;
    ++checked;
    std::string n(row.name);
    // First, a call with no arguments, which must throw a TypeError.
    script += "try { Engine." + n + "(); bad.push('" + n + " ran without arguments'); } catch (e) { if (!(e instanceof TypeError)) bad.push('" + n + ": ' + e); }\n";
    script += "try { Engine." + n + "(" ;
    // Then a Symbol in every position; the TypeError must come from argument checking, not from
    // the native.
    for (size_t i = 0; i < row.params.size(); ++i) script += (i ? ", " : "") + std::string("Symbol()");
    script += "); bad.push('" + n + " took symbols'); } catch (e) { if (!(e instanceof TypeError)) bad.push('" + n + ": ' + e); }\n";
  }
  script += "bad.join('; ')";
  runtime::EvalResult r = runtime::eval_script(script);
  ASSERT_TRUE(r.ok) << r.text;
  // An empty join means every checked native threw a TypeError both times.
  EXPECT_EQ(r.text, "");
  // Keeps the test from passing vacuously when no native is found.
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace quiba::js::natives
