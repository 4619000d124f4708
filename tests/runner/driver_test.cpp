/*
 * Tests the runner's driver: how script directives and command-line bindings become a header of
 * `const` lines, and how `run_with_script` orders a run through services it is given. `FakeRun`
 * supplies those services as lambdas that append a text trace to `calls` and record evaluated
 * sources and output targets, so a test can compare the trace with an expected order.
 * `DriverFiles` gives each test its own temporary folder for input files, which the driver really
 * reads. The tests cover how values become literals, header errors, single and batch runs, how
 * errors are wrapped with an item's place, process-ending shortages checked in a child process,
 * left-out pattern warnings and reports of handles left unfreed.
 */
#include "runner/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/shortage.h"
#include "common/in_child.h"

namespace {

using namespace quiba::runner;

// A driver whose services record what the run did.
struct FakeRun {
  std::vector<std::string> calls;
  // One entry of header followed by script for each evaluate call; after the push, its size minus
  // one is the index of the item being evaluated.
  std::vector<std::string> sources;
  std::vector<std::string> targets;  // output name=target, per registration
  // Pattern bindings mapped to the files they expand to; a binding not found here expands to
  // itself as a single file.
  std::map<std::string, std::vector<std::string>> expansions;
  // Notes copied into the driver's left_out list for a binding; this happens before the "@" check,
  // so notes are given even when the list fails.
  std::map<std::string, std::vector<std::string>> left_out_by_binding;
  // Returned by evaluate only for the item at fail_at_item; both fields must be set for an
  // evaluation to fail.
  std::optional<std::string> eval_error;
  // SIZE_MAX matches no item index, so by default nothing fails.
  std::size_t fail_at_item = SIZE_MAX;
  std::optional<std::string> write_error;  // the outputs of item fail_at_item fail to write
  // Returned by list_remaining_handles until clear_handles empties it, so an empty vector after a
  // run shows the driver freed the handles.
  std::vector<LeakedHandle> leaks;
  // Handed to the driver as its error stream; it collects batch lines, warnings and leak reports.
  std::ostringstream err;

  // Every lambda captures this, so the FakeRun must outlive any run that uses the returned
  // services; tests may replace single members afterwards and still record into the same FakeRun.
  DriverServices services() {
    DriverServices s;
    // A binding starting with "@" fails as an unreadable list file named by the rest: "@lst.txt"
    // gives "read list lst.txt: No such file or directory".
    s.expand_pattern = [this](const std::string& b,
                              std::vector<std::string>& left_out) -> quiba::Result<std::vector<std::string>> {
      const auto notes = left_out_by_binding.find(b);
      if (notes != left_out_by_binding.end()) left_out = notes->second;
      if (b.rfind("@", 0) == 0) return quiba::fail("read list " + b.substr(1) + ": No such file or directory");
      const auto it = expansions.find(b);
      if (it != expansions.end()) return it->second;
      return std::vector<std::string>{b};
    };
    // The bytes "garbage" fail as an undecodable image; other bytes are recorded, and the returned
    // KeptInput records "again" each time the driver re-registers the input for a later batch
    // item.
    s.register_image_input = [this](const std::string& name, std::string bytes,
                                    const std::string&) -> quiba::Result<KeptInput> {
      if (bytes == "garbage") return quiba::fail("unknown image format");
      calls.push_back("image " + name + "=" + bytes);
      return KeptInput([this, name, bytes] { calls.push_back("again " + name + "=" + bytes); });
    };
    s.register_text_input = [this](const std::string& name, const std::string& text, const std::string&) {
      calls.push_back("text " + name + "=" + text);
    };
    // The target is the output's binding with templates filled in, or empty when the output has no
    // binding, as FREE shows.
    s.register_output_slot = [this](const std::string& name, const std::string& target) {
      calls.push_back("slot " + name);
      targets.push_back(name + "=" + target);
    };
    s.evaluate = [this](const std::string& prelude, const std::string& header,
                        const std::string& script) -> quiba::Status {
      // The trace tells whether a prelude was passed, not its text.
      calls.push_back("eval" + std::string(prelude.empty() ? "" : " with prelude"));
      sources.push_back(header + script);
      // The first evaluation leaves one source and so has index 0; with fail_at_item 0 and
      // eval_error set, the first item fails.
      if (sources.size() - 1 == fail_at_item && eval_error) return quiba::fail(*eval_error);
      return {};
    };
    s.clear_logs = [this] { calls.push_back("clear logs"); };
    // Records the item's index and count, plus the item's file when one is set, as it is for batch
    // items; the write fails only for the item at fail_at_item when write_error is set.
    s.write_declared_outputs = [this](const OutputJob& job) -> quiba::Status {
      calls.push_back("write " + std::to_string(job.item.index) + "/" + std::to_string(job.item.count) +
                      (job.item.file ? " " + *job.item.file : ""));
      if (job.item.index == fail_at_item && write_error) return quiba::fail(*write_error);
      return {};
    };
    s.clear_slots = [this] { calls.push_back("clear slots"); };
    s.list_remaining_handles = [this] { return leaks; };
    // Emptying leaks here lets a test tell freed handles from handles merely listed.
    s.clear_handles = [this] {
      calls.push_back("clear handles");
      leaks.clear();
    };
    s.err = &err;
    return s;
  }
};

// Fixture whose temporary folder is made fresh before each test and removed after it.
class DriverFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins the process id and the test's name, so concurrent test processes and
    // different tests use separate folders; remove_all first clears anything left from an earlier
    // run under the same name.
    dir_ = std::filesystem::temp_directory_path() /
           ("quiba_driver_" + std::to_string(getpid()) + "_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Writes the text in binary mode and returns the full path, which tests use as a binding value.
  std::string write(const std::string& name, const std::string& text) {
    const auto p = dir_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  std::filesystem::path dir_;
};

// Builds run options from bindings; silent is the flag that, as the tests show, drops the batch
// line and the leak report but keeps warnings and errors.
Opts with(Bindings b, bool silent = false) {
  Opts o;
  o.bindings = std::move(b);
  o.flags.silent = silent;
  return o;
}

// The header lists inputs, then outputs, then parameters, then grids; each slot becomes a string
// of its own name, the override 42 replaces N's default, a string default is quoted, and the
// grid's JSON binding is pasted as written.
TEST(Header, SlotsParamsGridsInOrder) {
  const auto d = directives::parse(
      "//!INPUT: IN\n//!OUTPUT: OUT\n//!PARAM: N:number=1, S:string=hi, L:string=[1]\n//!GRID: G:2x2\n");
  const auto h = build_header(d, {{"N", "42"}, {"G", "[[0,0]]"}});
  ASSERT_TRUE(h.ok()) << h.error();
  EXPECT_EQ(*h,
            "const IN = \"IN\";\nconst OUT = \"OUT\";\nconst N = 42;\nconst S = \"hi\";\n"
            "const L = \"[1]\";\nconst G = [[0,0]];\n");
}

// The range check names the flag and its value; a grid without a binding is an error that names
// the directive that declares it.
TEST(Header, ErrorsFromOverridesAndMissingGrid) {
  const auto d = directives::parse("//!PARAM: N:number=1, min=0, max=100\n//!GRID: G:2x2\n");
  const auto bad = build_header(d, {{"N", "500"}, {"G", "[]"}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "--N=500 above max 100");
  const auto nogrid = build_header(d, {});
  ASSERT_FALSE(nogrid.ok());
  EXPECT_EQ(nogrid.error(), "missing required grid param --G=<json>  (script declares //!GRID: G)");
}

// Every word a boolean parameter accepts reaches the script as the boolean
// it means, from the command line and as the declared default alike.
TEST(Header, BooleanWordsBecomeBooleans) {
  // Each case is checked twice, as a command-line value and as the declared default, and both must
  // give the same boolean literal; matching ignores case.
  const auto d = directives::parse("//!PARAM: F:boolean=false\n");
  const struct {
    const char* value;
    const char* literal;
  } cases[] = {
      {"no", "false"}, {"NO", "false"}, {"0", "false"}, {"False", "false"},
      {"yes", "true"}, {"Yes", "true"}, {"1", "true"},  {"TRUE", "true"},
  };
  // Only the end of the header is compared, since F's line is the last one.
  for (const auto& c : cases) {
    const auto h = build_header(d, {{"F", c.value}});
    ASSERT_TRUE(h.ok()) << c.value << ": " << h.error();
    EXPECT_TRUE(h->ends_with(std::string("\nconst F = ") + c.literal + ";\n")) << c.value << ": " << *h;
    const auto by_default = build_header(directives::parse(std::string("//!PARAM: F:boolean=") + c.value + "\n"), {});
    ASSERT_TRUE(by_default.ok());
    EXPECT_TRUE(by_default->ends_with(std::string("\nconst F = ") + c.literal + ";\n")) << c.value << ": " << *by_default;
  }
  // A string parameter keeps the word as its text.
  const auto s = build_header(directives::parse("//!PARAM: S:string=x\n"), {{"S", "no"}});
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(s->ends_with("\nconst S = \"no\";\n")) << *s;
}

// A value as given, and the exact text expected for it in the header.
struct LiteralCase {
  const char* value;
  const char* literal;
};

// A binding passes through as code only when its whole trimmed text is a single literal: JSON, a
// number, true, null, undefined or a quoted string. Numbers are printed again, so " -1.5e3 "
// becomes -1500 and "inf" becomes Infinity. Anything else, including empty text and "no", becomes
// one double-quoted string with backslashes, quotes and newlines escaped, so code-like text after
// a literal stays inside the string.
TEST(Header, BindingBecomesCodeOnlyAsACompleteLiteral) {
  const LiteralCase cases[] = {
      {"[1, 2]", "[1, 2]"},
      {"{\"a\":1}", "{\"a\":1}"},
      {"42", "42"},
      {" -1.5e3 ", "-1500"},
      {"Infinity", "Infinity"},
      {"inf", "Infinity"},
      {"true", "true"},
      {"null", "null"},
      {"undefined", "undefined"},
      {"\"quoted\"", "\"quoted\""},
      {"'single'", "'single'"},
      {"word", "\"word\""},
      {"", "\"\""},
      {"no", "\"no\""},
      // Attempts to add code all end up inside one string literal.
      {"[1]; alert(1)", "\"[1]; alert(1)\""},
      {"1; process.exit()", "\"1; process.exit()\""},
      {"'a'; evil(); 'b'", "\"'a'; evil(); 'b'\""},
      {"'a\\'; evil(); //'", "\"'a\\\\'; evil(); //'\""},
      {"\"a\"; evil(); \"b\"", "\"\\\"a\\\"; evil(); \\\"b\\\"\""},
      {"{}\n;evil()", "\"{}\\n;evil()\""},
      {"'x\ny'", "\"'x\\ny'\""},
      {"1 // comment", "\"1 // comment\""},
      {"`${evil()}`", "\"`${evil()}`\""},
      {"\xEF\xBB\xBF" "1", "\"\xEF\xBB\xBF" "1\""},
  };
  for (const auto& c : cases) EXPECT_EQ(param_literal_from_binding(c.value), c.literal) << c.value;
}

// A default from the script is pasted as written when it starts like an array, object, quoted
// string, number or boolean, even if incomplete as "[1,2" is; plain words are quoted, and blank
// text becomes an empty string.
TEST(Header, DefaultsArePastedByTheLooserRule) {
  const LiteralCase cases[] = {
      {"[1,2", "[1,2"},  // the script's own text, pasted as written
      {"{a:1}", "{a:1}"},
      {"\"x\"", "\"x\""},
      {"'x'", "'x'"},
      {"0.5", "0.5"},
      {"false", "false"},
      {"Hello", "\"Hello\""},
      {"  ", "\"\""},
      {"#ff0000", "\"#ff0000\""},
  };
  for (const auto& c : cases) EXPECT_EQ(param_literal_from_default(c.value), c.literal) << c.value;
}

// A declared text parameter is text whatever its value looks like; a number
// parameter is the number its spelling reads as; a parameter without a
// declared type goes by how the value looks, numbers spelled the script's way.
TEST(Header, ParameterValuesArriveAsTheirDeclaredType) {
  const struct {
    const char* decl;  // the directive's parameter piece, named P
    const char* binding;  // nullptr: the default
    const char* literal;
  } cases[] = {
      {"P:string=hi", "2024", "\"2024\""},
      {"P:string=hi", "true", "\"true\""},
      {"P:string=hi", "null", "\"null\""},
      {"P:string=hi", "007", "\"007\""},
      {"P:string=hi", "08", "\"08\""},
      {"P:string=hi", "-0", "\"-0\""},
      {"P:string=hi", "1e400", "\"1e400\""},
      {"P:string=hi", "NaN", "\"NaN\""},
      {"P:string=hi", "[1, 2]", "\"[1, 2]\""},
      {"P:string=hi", "{\"a\":1}", "\"{\\\"a\\\":1}\""},
      {"P:string=hi", "\"quoted\"", "\"\\\"quoted\\\"\""},
      {"P:string=hi", "'single'", "\"'single'\""},
      {"P:string=hi", "undefined", "\"undefined\""},
      {"P:string=hi", "a\\b\nc\"d", "\"a\\\\b\\nc\\\"d\""},
      {"P:string=hi", "  padded  ", "\"padded\""},
      {"P:multiline=x", "12", "\"12\""},
      {"P:enum(1|2|x)=1", "2", "\"2\""},
      {"P:enum(1|2|x)=1", nullptr, "\"1\""},
      {"P:color=#fff", "123", "\"123\""},
      {"P:color=123456", nullptr, "\"123456\""},
      {"P:string=1999", nullptr, "\"1999\""},
      {"P:string=007", nullptr, "\"007\""},
      {"P:string=true", nullptr, "\"true\""},
      {"P:string={}", nullptr, "\"{}\""},
      {"P:string=\"x y\"", nullptr, "\"x y\""},
      {"P:string='x y'", nullptr, "\"x y\""},
      {"P:string=\"a\\u0041\"", nullptr, "\"aA\""},
      {"P:string=\"a\\q\"", nullptr, "\"\\\"a\\\\q\\\"\""},  // no JSON string: as written
      {"P:number=1", "007", "7"},
      {"P:number=1", "08", "8"},
      {"P:number=1", "-0", "-0"},
      {"P:number=1", "+5", "5"},
      {"P:number=1", ".5", "0.5"},
      {"P:number=1", "5.", "5"},
      {"P:number=1", "1e400", "Infinity"},
      {"P:number=1", "-1e400", "-Infinity"},
      {"P:number=1", "nan", "NaN"},
      {"P:number=1", "-inf", "-Infinity"},
      {"P:number=007", nullptr, "7"},
      {"P:number=-0.0", nullptr, "-0"},
      {"P:number=INF", nullptr, "Infinity"},
      {"P=hi", "2024", "2024"},
      {"P=hi", "007", "7"},
      {"P=hi", "08", "8"},
      {"P=hi", "inf", "Infinity"},
      {"P=hi", "-nan", "NaN"},
      {"P=hi", "true", "true"},
      {"P=hi", "null", "null"},
      {"P=hi", "[1, 2]", "[1, 2]"},
      {"P=hi", "word", "\"word\""},
      {"P:int=3", "010", "10"},
      {"P=010", nullptr, "10"},
      {"P:bool=x", "0x10", "\"0x10\""},
  };
  // //!NOIMAGE is added to every declaration; the check looks only at the header's end, where P's
  // line is.
  for (const auto& c : cases) {
    const auto d = directives::parse(std::string("//!PARAM: ") + c.decl + "\n//!NOIMAGE\n");
    Bindings b;
    // A null binding leaves P unbound, so its declared default is used.
    if (c.binding) b["P"] = c.binding;
    const auto h = build_header(d, b);
    ASSERT_TRUE(h.ok()) << c.decl << " " << (c.binding ? c.binding : "(default)") << ": " << h.error();
    EXPECT_TRUE(h->ends_with(std::string("\nconst P = ") + c.literal + ";\n"))
        << c.decl << " " << (c.binding ? c.binding : "(default)") << ": " << *h;
  }
}

// A default is held to the rule of an override: a script whose declared
// default that rule refuses does not run, with a command line or without.
TEST(Header, ADefaultTheOverrideRuleRefusesIsAnError) {
  // An empty error text means the default is accepted and the header builds.
  const struct {
    const char* decl;
    const char* error;  // empty: accepted
  } cases[] = {
      {"P:boolean=off", "//!PARAM: P default \"off\" is not a boolean (0, 1, no, yes, true or false)"},
      {"P:boolean=", "//!PARAM: P default \"\" is not a boolean (0, 1, no, yes, true or false)"},
      {"P:boolean=\"true\"", "//!PARAM: P default \"\\\"true\\\"\" is not a boolean (0, 1, no, yes, true or false)"},
      {"P:boolean=Yes", ""},
      {"P:number=abc", "//!PARAM: P default \"abc\" is not a number"},
      {"P:number=", "//!PARAM: P default \"\" is not a number"},
      {"P:number=0x10", "//!PARAM: P default \"0x10\" is not a number"},
      {"P:number=11, max=10", "//!PARAM: P default \"11\" is above max 10"},
      {"P:number=0.5, min=1", "//!PARAM: P default \"0.5\" is below min 1"},
      {"P:number=nan, min=1", "//!PARAM: P default \"nan\" is not a number"},
      {"P:number=nan", ""},
      {"P:enum(a|b)=c", "//!PARAM: P default \"c\" is not in enum [a|b]"},
      {"P:enum(a|b)=\"b\"", ""},
      {"P:color=red", "//!PARAM: P default \"red\" is not a hex colour (#rgb / #rgba / #rrggbb / #rrggbbaa)"},
      {"P:color='#abc'", ""},
      {"P=5, max=1", "//!PARAM: P default \"5\" is above max 1"},
      {"P:string=", ""},
      {"P:bool=off", ""},  // no declared kind: a string
  };
  for (const auto& c : cases) {
    const auto d = directives::parse(std::string("//!PARAM: ") + c.decl + "\n//!NOIMAGE\n");
    // Accepted cases only check that the header builds with no bindings.
    if (!*c.error) {
      const auto h = build_header(d, {});
      EXPECT_TRUE(h.ok()) << c.decl << ": " << h.error();
      continue;
    }
    // Refused also when the command line gives a good value.
    for (const Bindings& b : {Bindings{}, Bindings{{"P", "1"}}}) {
      const auto h = build_header(d, b);
      ASSERT_FALSE(h.ok()) << c.decl << ": " << *h;
      EXPECT_EQ(h.error(), c.error) << c.decl;
    }
  }
}

// Valid JSON is kept as written, surrounding spaces included; anything else becomes a quoted
// string.
TEST(Header, GridBindingIsJsonOrAString) {
  EXPECT_EQ(grid_literal(" [[1,2],[3,4]] "), " [[1,2],[3,4]] ");
  EXPECT_EQ(grid_literal("[1]);evil(["), "\"[1]);evil([\"");
  EXPECT_EQ(grid_literal("'a'"), "\"'a'\"");
}

// Checks a property rather than exact text: each result is either one double-quoted string or
// plain text with no semicolon, newline or opening parenthesis.
TEST(Header, NoBindingCanEscapeTheConstLine) {
  // Whatever the binding, the header line must hold one expression: the
  // header followed by a marker statement may not contain a second statement.
  const char* hostile[] = {"1;x()", "];x();[", "'';x();''", "\"\";x()", "1\n;x()", "\u2028x()",
                           "/*", "*/x()", "\\", "'\\", "0x10", "1e", "{\"a\":1};x()"};
  for (const char* h : hostile) {
    const std::string lit = param_literal_from_binding(h);
    const bool is_string = lit.front() == '"' && lit.back() == '"';
    const bool is_plain = lit.find_first_of(";\n(") == std::string::npos;
    EXPECT_TRUE(is_string || is_plain) << h << " -> " << lit;
    if (is_string) {
      // Inside the literal no unescaped double quote ends it early.
      for (std::size_t i = 1; i + 1 < lit.size(); ++i)
        if (lit[i] == '"') {
          EXPECT_EQ(lit[i - 1], '\\') << lit;
        }
    }
  }
}

// A text input is read from disk and registered as text, then slots are announced, the script is
// evaluated, logs are cleared, outputs are written as item 0 of 1, and slots are cleared. The
// evaluated source is the header followed by the unchanged script.
TEST_F(DriverFiles, PlainRunSequence) {
  FakeRun f;
  const std::string a = write("a.txt", "hello");
  const std::string script = "//!INPUT: T:text\n//!OUTPUT: OUT\nrun();\n";
  const auto err = run_with_script(with({{"T", a}}), script, "", f.services());
  ASSERT_TRUE(err.ok()) << err.error();
  EXPECT_EQ(f.calls, (std::vector<std::string>{"text T=hello", "slot OUT", "eval", "clear logs",
                                               "write 0/1", "clear slots"}));
  ASSERT_EQ(f.sources.size(), 1u);
  EXPECT_EQ(f.sources[0], "const T = \"T\";\nconst OUT = \"OUT\";\n" + script);
}

// The engine's message gains the prefix "eval failed: "; logs are still cleared, but nothing is
// written and slots are not cleared after a failed evaluation.
TEST_F(DriverFiles, EvalErrorIsWrappedAndLogsStillCleared) {
  FakeRun f;
  f.fail_at_item = 0;
  f.eval_error = "boom\n    at <eval> (eval_script:3)";
  const auto err = run_with_script(with({}), "//!NOIMAGE\nthrow 1;", "pre", f.services());
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error(), "eval failed: boom\n    at <eval> (eval_script:3)");
  EXPECT_EQ(f.calls, (std::vector<std::string>{"slot OUTPUT", "eval with prelude", "clear logs"}));
}

// Messages from the driver's own checks: a declared input without a binding, a missing file, a
// decoder refusal and a JSON input whose bytes are not valid UTF-8.
TEST_F(DriverFiles, MissingInputsAndUnreadableFiles) {
  FakeRun f;
  auto err = run_with_script(with({}), "//!INPUT: A\n", "", f.services());
  EXPECT_EQ(err.error(), "missing required input --A=<path>  (script declares //!INPUT: A)");
  // The implicit INPUT may stay unbound.
  EXPECT_TRUE(run_with_script(with({}), "go();", "", f.services()).ok());
  err = run_with_script(with({{"A", (dir_ / "no such.png").string()}}), "//!INPUT: A\n", "", f.services());
  EXPECT_EQ(err.error(), "cannot read input A=\"" + (dir_ / "no such.png").string() +
                                  "\": No such file or directory");
  const std::string g = write("g.png", "garbage");
  err = run_with_script(with({{"A", g}}), "//!INPUT: A\n", "", f.services());
  EXPECT_EQ(err.error(), "cannot decode input A=\"" + g + "\": unknown image format");
  const std::string bad = write("bad.json", "\xFF");
  err = run_with_script(with({{"J", bad}}), "//!INPUT: J:json\n", "", f.services());
  EXPECT_EQ(err.error(), "cannot read input J=\"" + bad +
                                  "\": stream did not contain valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0");
}

// For long image files the driver hands only the head to image_head_refusal; a refused head ends
// the run with the refusal text before the image service sees the bytes.
TEST_F(DriverFiles, LongInputWhoseHeadCannotDecodeIsRefusedWithoutBeingKept) {
  FakeRun f;
  DriverServices s = f.services();
  std::vector<std::size_t> heads;
  s.image_head_refusal = [&](std::string_view head) -> std::optional<std::string> {
    heads.push_back(head.size());
    if (head.rfind("PK", 0) == 0) return std::string("decode failed: not an image");
    return std::nullopt;
  };
  // 2 << 20 is 2,097,152 bytes, twice the 1,048,576-byte (1 << 20) head the driver passes.
  const std::size_t two_mib = std::size_t(2) << 20;
  // Refused: the decoder's text, and the bytes never reach the image layer.
  const std::string zip = write("z.png", "PK" + std::string(two_mib, 'x'));
  auto err = run_with_script(with({{"A", zip}}), "//!INPUT: A\n", "", s);
  EXPECT_EQ(err.error(), "cannot decode input A=\"" + zip + "\": decode failed: not an image");
  // Accepted heads keep the whole stream; short files are never asked about.
  const std::string long_ok = write("l.png", "IM" + std::string(two_mib, 'y'));
  const std::string short_one = write("s.png", "PK");
  EXPECT_TRUE(run_with_script(with({{"A", long_ok}}), "//!INPUT: A\n", "", s).ok());
  EXPECT_TRUE(run_with_script(with({{"A", short_one}}), "//!INPUT: A\n", "", s).ok());
  // Only the two 2 MiB files were asked about; the two-byte "PK" file skipped the check and was
  // registered.
  EXPECT_EQ(heads, (std::vector<std::size_t>{std::size_t(1) << 20, std::size_t(1) << 20}));
  ASSERT_FALSE(f.calls.empty());
  EXPECT_EQ(f.calls[0], "image A=IM" + std::string(two_mib, 'y'));
  EXPECT_EQ(std::count(f.calls.begin(), f.calls.end(), "image A=PK"), 1);
}

// BG is read and registered once before the first item; later items re-register it through its
// KeptInput ("again BG=bg") while IMG is read fresh for each file. Each write carries the item's
// index, the count and its file, and the batch line goes to the error stream.
TEST_F(DriverFiles, BatchRunsOncePerFileAndReRegistersKeptInputs) {
  FakeRun f;
  const std::string p1 = write("1.png", "one"), p2 = write("2.png", "two"), p3 = write("3.png", "three");
  const std::string bg = write("bg.png", "bg");
  f.expansions["*.png"] = {p1, p2, p3};
  const auto err = run_with_script(with({{"IMG", "*.png"}, {"BG", bg}, {"OUT", "out/{stem}.png"}}),
                                   "//!INPUT: IMG, BG\n//!OUTPUT: OUT\n", "", f.services());
  ASSERT_TRUE(err.ok()) << err.error();
  EXPECT_EQ(f.err.str(), "batch: 3 file(s) via --IMG\n");
  const std::vector<std::string> expected = {
      "image BG=bg",  "image IMG=one", "slot OUT", "eval", "clear logs", "write 0/3 " + p1, "clear slots",
      "image IMG=two", "again BG=bg", "slot OUT", "eval", "clear logs", "write 1/3 " + p2, "clear slots",
      "image IMG=three", "again BG=bg", "slot OUT", "eval", "clear logs", "write 2/3 " + p3, "clear slots"};
  EXPECT_EQ(f.calls, expected);
}

// Every case fails while expanding or checking bindings, so no script is ever evaluated; the empty
// sources vector at the end checks this for all four.
TEST_F(DriverFiles, BatchErrorsComeBeforeAnyEvaluation) {
  FakeRun f;
  f.expansions["a*"] = {"a1", "a2"};
  f.expansions["b*"] = {"b1", "b2"};
  auto err = run_with_script(with({{"A", "a*"}, {"B", "b*"}}), "//!INPUT: A, B\n", "", f.services());
  EXPECT_EQ(err.error(), "--A and --B are both multi-valued patterns; only one input may batch");
  err = run_with_script(with({{"A", "a*"}, {"OUT", "plain.png"}}), "//!INPUT: A\n//!OUTPUT: OUT\n", "",
                        f.services());
  EXPECT_EQ(err.error(),
            "--OUT must contain a `{stem}` / `{idx}` placeholder when --A is multi-valued (2 files)");
  err = run_with_script(with({{"A", "a*"}, {"OUT", "-"}}), "//!INPUT: A\n//!OUTPUT: OUT\n", "", f.services());
  EXPECT_EQ(err.error(),
            "stdin/stdout (\"-\") cannot be combined with batch mode \u2014 `-` is a single stream");
  err = run_with_script(with({{"A", "@lst.txt"}}), "//!INPUT: A\n", "", f.services());
  EXPECT_EQ(err.error(), "--A=\"@lst.txt\": read list lst.txt: No such file or directory");
  EXPECT_TRUE(f.sources.empty());
}

// A pattern that matches one file runs as a plain single run: the file's bytes are registered and
// no batch line is printed.
TEST_F(DriverFiles, SingleFilePatternReplacesTheBinding) {
  FakeRun f;
  const std::string p = write("only.png", "px");
  f.expansions["only*"] = {p};
  ASSERT_TRUE(run_with_script(with({{"A", "only*"}}), "//!INPUT: A\n", "", f.services()).ok());
  EXPECT_EQ(f.calls.front(), "image A=px");
  EXPECT_TRUE(f.err.str().empty());
}

// Each item announces its outputs with the paths they will be written to,
// templates filled for that item, so that a save can take the format the
// path names.
TEST_F(DriverFiles, OutputsAreAnnouncedWithTheirTargets) {
  FakeRun f;
  const std::string a = write("a.jpg", "1"), b = write("b.jpg", "2");
  f.expansions["*"] = {a, b};
  ASSERT_TRUE(run_with_script(with({{"IN", "*"}, {"OUT", "o/{stem}.png"}, {"KEEP", "k_{idx}.webp"}}, true),
                              "//!INPUT: IN\n//!OUTPUT: OUT, KEEP, FREE\n", "", f.services())
                  .ok());
  EXPECT_EQ(f.targets, (std::vector<std::string>{"OUT=o/a.png", "KEEP=k_0.webp", "FREE=", "OUT=o/b.png",
                                                 "KEEP=k_1.webp", "FREE="}));
  FakeRun single;
  ASSERT_TRUE(run_with_script(with({{"OUT", "-"}, {"X", "x.avif"}}, true), "//!NOIMAGE\n//!OUTPUT: OUT, X\n", "",
                              single.services())
                  .ok());
  EXPECT_EQ(single.targets, (std::vector<std::string>{"OUT=-", "X=x.avif"}));
}

// The failure of one item of a batch names the item's file and its place;
// the outputs of the items before it were written.
TEST_F(DriverFiles, AFailingItemIsNamedAndStopsTheBatch) {
  // The error counts items from 1 while item is 0-based: item 1 shows as "(2 of 3)". A failed
  // evaluation of item 1 leaves one write, from item 0; a failed write at item 2 makes three.
  struct Case {
    std::size_t item;
    const char* eval_error;
    const char* write_error;
    std::string error;
    long writes;  // write calls made, the failing one included
  } cases[] = {
      {1, "x", nullptr, "--A=\"" + (dir_ / "b").string() + "\" (2 of 3): eval failed: x", 1},
      {2, nullptr, "cannot write o/c.png: No space left on device",
       "--A=\"" + (dir_ / "c").string() + "\" (3 of 3): cannot write o/c.png: No space left on device", 3},
  };
  for (const Case& c : cases) {
    FakeRun f;
    f.expansions["*"] = {write("a", "1"), write("b", "2"), write("c", "3")};
    f.fail_at_item = c.item;
    if (c.eval_error) f.eval_error = c.eval_error;
    if (c.write_error) f.write_error = c.write_error;
    const auto err = run_with_script(with({{"A", "*"}}, true), "//!INPUT: A\n", "", f.services());
    EXPECT_EQ(err.error(), c.error);
    EXPECT_EQ(std::count_if(f.calls.begin(), f.calls.end(), [](const std::string& w) { return w.rfind("write", 0) == 0; }),
              c.writes);
    EXPECT_TRUE(f.err.str().empty());  // silent: no batch line
  }
  // Without a batch the text stays the engine's.
  FakeRun single;
  single.fail_at_item = 0;
  single.eval_error = "x";
  EXPECT_EQ(run_with_script(with({{"A", write("a", "1")}}, true), "//!INPUT: A\n", "", single.services()).error(),
            "eval failed: x");
}

// Reading and decoding a batch item fail with the item's place, like any
// other failure of an item.
TEST_F(DriverFiles, AnItemThatCannotBeReadOrDecodedIsNamedWithItsPlace) {
  // Read and decode failures of a batch item get the same position prefix; the ":text" case shows
  // a missing text file failing as the first item.
  const std::string a = write("a", "1"), g = write("g", "garbage");
  const std::string gone = (dir_ / "gone").string();
  const struct {
    std::string kind;
    std::vector<std::string> files;
    std::string error;
  } cases[] = {
      {"", {a, g, a}, "--A=\"" + g + "\" (2 of 3): cannot decode input A=\"" + g + "\": unknown image format"},
      {"", {a, gone}, "--A=\"" + gone + "\" (2 of 2): cannot read input A=\"" + gone + "\": No such file or directory"},
      {":text", {gone, a}, "--A=\"" + gone + "\" (1 of 2): cannot read input A=\"" + gone + "\": No such file or directory"},
  };
  for (const auto& c : cases) {
    FakeRun f;
    f.expansions["*"] = c.files;
    const auto err = run_with_script(with({{"A", "*"}}, true), "//!INPUT: A" + c.kind + "\n", "", f.services());
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.error(), c.error);
  }
}

// A shortage that ends the process while an item of a batch is read,
// evaluated or written names the item's place like the run's other errors of
// that item; without a batch the message is as it was.
TEST_F(DriverFiles, AShortageThatEndsTheProcessNamesTheItemsPlace) {
  // Each case runs in a child process through in_child, since end_process ends the process; the
  // test reads the child's exit status and error text. The expected text shows the Doing name
  // without its leading underscore.
  static constexpr std::string_view kDrawText = "_drawText";
  const std::string a = write("a1.jpg", "1"), b = write("a2.jpg", "2");
  const std::string reason = "GLib: creating thread '[pango] FcFontSetMatch': Resource temporarily unavailable";
  enum class Stage { Read, Evaluate, Write };
  const struct {
    Stage stage;
    std::size_t item;  // ends the process there
    bool batch;
    std::string err;
  } cases[] = {
      {Stage::Evaluate, 0, true, "error: --IN=\"" + a + "\" (1 of 2): drawText: " + reason + "\n"},
      {Stage::Evaluate, 1, true, "error: --IN=\"" + b + "\" (2 of 2): drawText: " + reason + "\n"},
      {Stage::Read, 1, true, "error: --IN=\"" + b + "\" (2 of 2): " + reason + "\n"},
      {Stage::Write, 0, true, "error: --IN=\"" + a + "\" (1 of 2): " + reason + "\n"},
      {Stage::Evaluate, 0, false, "error: drawText: " + reason + "\n"},
      {Stage::Read, 0, false, "error: " + reason + "\n"},
  };
  for (const auto& c : cases) {
    const quiba_test::ChildEnd end = quiba_test::in_child([&] {
      FakeRun f;
      f.expansions["*.jpg"] = {a, b};
      DriverServices s = f.services();
      std::size_t reads = 0, evaluations = 0, writes = 0;
      // Counts calls per stage and ends the process on the c.item-th call (0-based) of the chosen
      // stage.
      const auto end_here = [&](Stage stage, std::size_t& count) {
        if (stage == c.stage && count++ == c.item) quiba::shortage::end_process(reason);
      };
      // Wraps the fake's image registration so reads are counted before it runs as usual.
      s.register_image_input = [&, inner = s.register_image_input](const std::string& name, std::string bytes,
                                                                    const std::string& file) {
        end_here(Stage::Read, reads);
        return inner(name, std::move(bytes), file);
      };
      s.evaluate = [&](const std::string&, const std::string&, const std::string&) -> quiba::Status {
        const quiba::shortage::Doing doing(kDrawText);
        end_here(Stage::Evaluate, evaluations);
        return {};
      };
      s.write_declared_outputs = [&](const OutputJob&) -> quiba::Status {
        end_here(Stage::Write, writes);
        return {};
      };
      (void)run_with_script(with({{"IN", c.batch ? "*.jpg" : a}, {"OUT", "o/{stem}.png"}}, true),
                            "//!INPUT: IN\n//!OUTPUT: OUT\n", "", s);
    });
    // end_process must end the child with a normal exit of status 1, not a signal.
    ASSERT_TRUE(WIFEXITED(end.status)) << end.status;
    EXPECT_EQ(WEXITSTATUS(end.status), 1) << end.err;
    EXPECT_EQ(end.err, c.err);
  }
}

// What a pattern left out is told before the first item runs, silent or not.
TEST_F(DriverFiles, LeftOutMatchesAreToldBeforeAnyItem) {
  // Warnings for left-out matches come first and appear even when silent; only the batch line
  // depends on silent. Item 0's evaluation fails, so the warnings come out before any item.
  for (const bool silent : {false, true}) {
    FakeRun f;
    f.expansions["p/*"] = {write("a", "1"), write("b", "2")};
    f.left_out_by_binding["p/*"] = {"\"p/thumbs\": a folder, not a regular file", "\"p/\\x{e9}\": its name is not valid UTF-8"};
    f.eval_error = "x";
    f.fail_at_item = 0;
    const auto err = run_with_script(with({{"A", "p/*"}, {"OUT", "{stem}.png"}}, silent),
                                     "//!INPUT: A\n//!OUTPUT: OUT\n", "", f.services());
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(f.err.str(), "warning: --A leaves out \"p/thumbs\": a folder, not a regular file\n"
                           "warning: --A leaves out \"p/\\x{e9}\": its name is not valid UTF-8\n" +
                               std::string(silent ? "" : "batch: 2 file(s) via --A\n"));
  }
}

TEST_F(DriverFiles, LeakReportUnlessSilent) {
  FakeRun f;
  // Handles are listed by id, #3 before #7; the path handle has no size, so only the image adds to
  // the total.
  f.leaks = {{7, HandleKind::Path, 0, 0}, {3, HandleKind::Image, 100, 50}};
  ASSERT_TRUE(run_with_script(with({}), "//!NOIMAGE\n", "", f.services()).ok());
  EXPECT_EQ(f.err.str(),
            "\u26A0 2 handle(s) not freed at script end (\u2248 0.1 MB held). Add `.free()` calls \u2014 or rely "
            "on the FinalizationRegistry via Engine.gc() between hot iterations:\n"
            "    #3 ImageHandle 100\u00D750  \u2248 0.1 MB\n"
            "    #7 PathHandle\n");
  // Handles are cleared after the report, and also in silent runs that print nothing.
  EXPECT_EQ(f.calls.back(), "clear handles");
  FakeRun quiet;
  quiet.leaks = {{1, HandleKind::Canvas, 10, 10}};
  ASSERT_TRUE(run_with_script(with({}, true), "//!NOIMAGE\n", "", quiet.services()).ok());
  EXPECT_TRUE(quiet.err.str().empty());
  EXPECT_EQ(quiet.calls.back(), "clear handles");
}

// However an item ends, the handles its script left are freed before the
// run goes on or ends: they may own folders on disk (an animation's spool
// folder) that nothing else removes. A failed item's handles are freed
// without a report; the error is what the run has to say.
TEST_F(DriverFiles, AFailingItemStillFreesItsHandles) {
  // The failing item's handles are cleared without a report, while each earlier successful item
  // reported its own, so the report count equals fail_at.
  const struct {
    const char* what;
    std::size_t fail_at;
    bool eval_fails;  // else its outputs fail to write
    std::size_t items;
  } cases[] = {
      {"a failed evaluation", 0, true, 1},
      {"outputs that cannot be written", 0, false, 1},
      {"the second item of a batch failing", 1, true, 3},
      {"the last item's outputs failing", 1, false, 2},
  };
  for (const auto& c : cases) {
    FakeRun f;
    f.fail_at_item = c.fail_at;
    if (c.eval_fails) f.eval_error = "boom";
    else f.write_error = "cannot write out.png: No space left on device";
    std::vector<std::string> files;
    for (std::size_t i = 0; i < c.items; ++i) files.push_back(write(std::to_string(i), "px"));
    if (c.items > 1) f.expansions["*"] = files;
    DriverServices s = f.services();
    // Every evaluation leaves an animation behind.
    s.evaluate = [&f, eval = s.evaluate](const std::string& prelude, const std::string& header,
                                         const std::string& script) {
      // The id is taken before the inner evaluate appends to sources, so successive evaluations
      // get ids 1, 2, 3.
      f.leaks.push_back({f.sources.size() + 1, HandleKind::Animation, 64, 64});
      return eval(prelude, header, script);
    };
    const auto err = run_with_script(with({{"A", c.items > 1 ? "*" : files[0]}, {"OUT", "{stem}.png"}}),
                                     "//!INPUT: A\n//!OUTPUT: OUT\n", "", s);
    ASSERT_FALSE(err.ok()) << c.what;
    EXPECT_TRUE(f.leaks.empty()) << c.what;
    ASSERT_FALSE(f.calls.empty()) << c.what;
    EXPECT_EQ(f.calls.back(), "clear handles") << c.what;
    // Only the items that succeeded report what they left.
    std::size_t reports = 0;
    // Counts occurrences of "not freed", one for each report.
    for (std::size_t at = f.err.str().find("not freed"); at != std::string::npos;
         at = f.err.str().find("not freed", at + 1))
      ++reports;
    EXPECT_EQ(reports, c.fail_at) << c.what << "\n" << f.err.str();
  }
}

// An empty list gives empty text. The expected figures fit width × height × 16 bytes counted in
// units of 10^6: 500 × 250 × 16 is 2.0 MB and 1000 × 1000 × 16 is 16.0 MB, 18.0 together; lines
// are sorted by id.
TEST(LeakReport, SumsOnlySizedHandles) {
  EXPECT_EQ(format_leak_report({}), "");
  const std::string r = format_leak_report({{2, HandleKind::Animation, 1000, 1000}, {1, HandleKind::Canvas, 500, 250}});
  EXPECT_NE(r.find("2 handle(s) not freed at script end (\u2248 18.0 MB held)"), std::string::npos) << r;
  EXPECT_NE(r.find("    #1 CanvasHandle 500\u00D7250  \u2248 2.0 MB\n    #2 AnimationHandle 1000\u00D71000  \u2248 16.0 MB\n"),
            std::string::npos)
      << r;
}

}  // namespace
