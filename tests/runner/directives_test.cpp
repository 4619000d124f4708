/*
 * Tests the script directive parser: implicit INPUT and OUTPUT slots, keyword spelling, comma
 * lists, titles and parameter declarations. The parameter tests cover kinds that are declared or
 * inferred, constraints and the step taken from the default's decimals. Further tests cover the
 * number grammar, validation of command-line overrides and the shortest number text. Most cases
 * sit in tables checked in a loop, with the failing piece in the message.
 */
#include "runner/directives.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/json.h"

namespace {

using namespace quiba::runner::directives;

TEST(Directives, ScriptWithoutDirectivesGetsImplicitSlotsAndCommentTitle) {
  // With no directives, one image INPUT and one OUTPUT are implied, and the first comment line
  // becomes the title.
  const Directives d = parse("// Brighten the photo\nconst x = 1;\n");
  ASSERT_EQ(d.inputs.size(), 1u);
  EXPECT_EQ(d.inputs[0], (InputSpec{"INPUT", "image"}));
  EXPECT_EQ(d.outputs, std::vector<std::string>{"OUTPUT"});
  EXPECT_EQ(d.implicit, (std::set<std::string>{"INPUT", "OUTPUT"}));
  EXPECT_TRUE(d.params.empty());
  EXPECT_TRUE(d.grids.empty());
  EXPECT_EQ(d.title, "Brighten the photo");
}

TEST(Directives, NoImageDropsImplicitInputButDeclaredInputsWin) {
  // NOIMAGE drops the implicit input, ignores any words after it, and does not stop a declared
  // INPUT.
  const Directives a = parse("//!NOIMAGE\n");
  EXPECT_TRUE(a.inputs.empty());
  EXPECT_EQ(a.implicit, std::set<std::string>{"OUTPUT"});
  const Directives b = parse("//!NOIMAGE please\n//!INPUT: A\n");
  ASSERT_EQ(b.inputs.size(), 1u);
  EXPECT_EQ(b.inputs[0].name, "A");
  EXPECT_TRUE(b.no_image);
}

TEST(Directives, InputKindsAndKeywordSpelling) {
  // Indentation before "//!" and a trailing \r are tolerated. Kinds are lower-cased, and an empty
  // kind after the colon means image.
  const Directives d = parse("   //!INPUT: A:JSON, B:json , C:\n//!INPUT : D\n//! INPUT: E\n//!inputs: F\n"
                             "//!INPUTS: G\n\t//!INPUT: H:svg\r\n");
  // A space in the keyword, lower case and "//!INPUTS:" declare nothing.
  ASSERT_EQ(d.inputs.size(), 4u);
  EXPECT_EQ(d.inputs[0], (InputSpec{"A", "json"}));
  EXPECT_EQ(d.inputs[1], (InputSpec{"B", "json"}));
  EXPECT_EQ(d.inputs[2], (InputSpec{"C", "image"}));
  EXPECT_EQ(d.inputs[3], (InputSpec{"H", "svg"}));
  EXPECT_TRUE(d.implicit.count("OUTPUT"));
  EXPECT_FALSE(d.implicit.count("INPUT"));
}

TEST(Directives, OutputsGridsAllowListDescription) {
  const Directives d = parse(
      "//!OUTPUT: OUT, a:b ,, \n//!GRID: mesh: 3x4\n//!GRID: nocolon\n//!GRID:  : 2x2\n"
      "//!HTTP_ALLOW: a.example, *.b.example\n//!HTTP_ALLOW: c.example\n//!DESC: a\n//!DESC: b\n"
      "//!DESC:\n");
  EXPECT_EQ(d.outputs, (std::vector<std::string>{"OUT", "a:b"}));
  EXPECT_EQ(d.grids, std::vector<std::string>{"mesh"});
  EXPECT_EQ(d.http_allow, (std::vector<std::string>{"a.example", "*.b.example", "c.example"}));
  // Each DESC line is appended with a newline, and an empty DESC adds nothing.
  EXPECT_EQ(d.description, "a\nb\n");
  EXPECT_TRUE(d.implicit.count("INPUT"));
  // Declaring outputs removes only the implicit OUTPUT; the INPUT stays implicit.
  EXPECT_FALSE(d.implicit.count("OUTPUT"));
}

TEST(Directives, TitleRules) {
  // An empty TITLE is skipped, and the first non-empty one wins over later ones.
  EXPECT_EQ(parse("//!TITLE:\n//!TITLE: Second\n//!TITLE: Third\n").title, "Second");
  // Comment lines that look like file names are skipped, as are bare "//" lines and directives.
  // Any non-comment line first, even a shebang or one character, ends the search.
  EXPECT_EQ(parse("// tool.js\n// Two words\n").title, "Two words");
  EXPECT_EQ(parse("// tool.js\ncode();\n// Late comment\n").title, "");
  EXPECT_EQ(parse("#!/usr/bin/env quiba-run\n// Title\n").title, "");
  // The title is trimmed, so "  Solo  " gives "Solo".
  EXPECT_EQ(parse("\n//!NOIMAGE\n//\n// x.zudimg\n//   Solo  \n").title, "Solo");
  EXPECT_EQ(parse("x\n// After one char\n").title, "");
}

TEST(Directives, SplitCommas) {
  // Spaces and tabs are trimmed, and empty pieces are dropped.
  EXPECT_EQ(split_commas(" a , ,b,\tc ,"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(split_commas(" , ").empty());
}

TEST(Directives, SeveralParamsOnOneLine) {
  // Bare min, max and step pieces attach to the parameter before them, while a piece with a name
  // and colon starts a new one. An integer default gives a step of 1.
  const Directives d = parse("//!PARAM: radius:number=4, min=1, max=64, mode:enum(fast|best)=fast\n");
  ASSERT_EQ(d.params.size(), 2u);
  EXPECT_EQ(d.params[0].name, "radius");
  EXPECT_EQ(d.params[0].kind, "number");
  EXPECT_EQ(d.params[0].min, 1.0);
  EXPECT_EQ(d.params[0].max, 64.0);
  EXPECT_EQ(d.params[0].step, 1.0);
  EXPECT_EQ(d.params[1].name, "mode");
  EXPECT_EQ(d.params[1].kind, "enum");
  EXPECT_EQ(d.params[1].options, (std::vector<std::string>{"fast", "best"}));
  EXPECT_EQ(d.params[1].default_value, "fast");
}

struct ParamCase {
  const char* piece;
  bool declared;
  const char* name;
  const char* kind;
  const char* default_value;
  std::optional<double> step;
};

TEST(Directives, ParseOneParam) {
  // The default stops at the first comma, and a parameter with no "=default" is not declared.
  // Without a type the default decides the kind: 5 is a number, true a boolean and abc a string.
  // An int, a bool with default 1, or an enum with no options falls back the same way. The step
  // follows the default's last significant decimal: 0.5 and 1.50 give 0.1, 0.25 gives 0.01, and
  // 2.0 gives 1.
  const ParamCase cases[] = {
      {"greeting:string=Hello, world", true, "greeting", "string", "Hello", std::nullopt},
      {"N:number", false, "", "", "", std::nullopt},
      {"N=5", true, "N", "number", "5", 1.0},
      {"flag=true", true, "flag", "boolean", "true", std::nullopt},
      {"word=abc", true, "word", "string", "abc", std::nullopt},
      {"k:int=3, max=10", true, "k", "number", "3", 1.0},
      {"m:ENUM( a | b | )=a", true, "m", "enum", "a", std::nullopt},
      {"e:enum()=x", true, "e", "string", "x", std::nullopt},
      {"h:bool=1", true, "h", "number", "1", 1.0},
      {"c:Color=#fff", true, "c", "color", "#fff", std::nullopt},
      {"x=0.5", true, "x", "number", "0.5", 0.1},
      {"x=1.50", true, "x", "number", "1.50", 0.1},
      {"x=0.25", true, "x", "number", "0.25", 0.01},
      {"x=2.0", true, "x", "number", "2.0", 1.0},
      {"x=-inf", true, "x", "number", "-inf", 1.0},
      {" :number=1", false, "", "", "", std::nullopt},
      {"t:multiline=", true, "t", "multiline", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto spec = parse_one_param(c.piece);
    ASSERT_EQ(spec.has_value(), c.declared) << c.piece;
    if (!spec) continue;
    EXPECT_EQ(spec->name, c.name) << c.piece;
    EXPECT_EQ(spec->kind, c.kind) << c.piece;
    EXPECT_EQ(spec->default_value, c.default_value) << c.piece;
    EXPECT_EQ(spec->step, c.step) << c.piece;
  }
  const auto k = parse_one_param("k:int=3, max=10");
  EXPECT_EQ(k->max, 10.0);
  EXPECT_FALSE(k->min.has_value());
  const auto g = parse_one_param("greeting:string=Hello, world");
  EXPECT_FALSE(g->min || g->max || g->step);
}

// Whether the type named the kind or the default decided it.
TEST(Directives, KindDeclaredOrInferred) {
  const struct {
    const char* piece;
    bool declared;
  } cases[] = {
      {"s:string=1", true},  {"s:String=x", true},     {"m:multiline=", true}, {"e:enum(a|b)=a", true},
      {"c:color=#fff", true}, {"n:number=1", true},    {"b:boolean=no", true}, {"s=x", false},
      {"n=1", false},         {"k:int=3", false},      {"e:enum()=x", false},  {"b:bool=true", false},
  };
  for (const auto& c : cases) {
    const auto spec = parse_one_param(c.piece);
    ASSERT_TRUE(spec) << c.piece;
    EXPECT_EQ(spec->kind_declared, c.declared) << c.piece;
  }
}

TEST(Directives, ConstraintParsing) {
  // Unreadable values such as min=abc and max=oops are skipped, and later valid ones apply. Keys
  // are case-sensitive, so Max=5 is ignored and max stays 1000.
  const auto p = parse_one_param("n=1, min=abc, min=-2, max=1e3, Max=5, junk, step=0.5, max=oops");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->min, -2.0);
  EXPECT_EQ(p->max, 1000.0);
  EXPECT_EQ(p->step, 0.5);
}

TEST(Directives, ReadF64Grammar) {
  // The sign and the decimal point are optional, but at least one digit is required and an
  // exponent needs digits. inf, infinity and nan match in any case, while whitespace, hex and
  // digit separators are refused.
  for (const char* ok : {"1", "+1", "-1.5", "1.", ".5", "1e5", "1E+5", "2.5e-3", "inf", "-Infinity", "NaN", "INF"})
    EXPECT_TRUE(read_f64(ok).has_value()) << ok;
  for (const char* bad : {"", ".", "e5", "1e", "0x10", " 1", "1 ", "1,5", "--1", "infinit", "1_0", "+"})
    EXPECT_FALSE(read_f64(bad).has_value()) << bad;
  // An overflowing literal reads as HUGE_VAL instead of failing.
  EXPECT_EQ(*read_f64("1e400"), HUGE_VAL);
}

struct OverrideCase {
  const char* param;
  const char* value;
  const char* error;  // nullptr: accepted
};

TEST(Directives, ValidateParamOverride) {
  // Colours take 3, 4, 6 or 8 hex digits, with or without "#". NaN is refused only when a min or
  // max exists. Booleans accept yes, no and 0 in any case but not "on". Enum values must match
  // exactly, and strings take anything.
  const OverrideCase cases[] = {
      {"c:color=#000", "fff", nullptr},
      {"c:color=#000", "#ffff", nullptr},
      {"c:color=#000", "#A0b1C2d3", nullptr},
      {"c:color=#000", "red", "--c=red is not a hex colour (#rgb / #rgba / #rrggbb / #rrggbbaa)"},
      {"c:color=#000", "#fffff", "--c=#fffff is not a hex colour (#rgb / #rgba / #rrggbb / #rrggbbaa)"},
      {"v:number=0, min=0, max=1", "2", "--v=2 above max 1"},
      {"v:number=0, min=0, max=1", "-0.5", "--v=-0.5 below min 0"},
      {"v:number=0, min=0, max=1", "abc", "--v: abc is not a number"},
      {"v:number=0, min=0, max=1", "nan", "--v: nan is not a number"},
      {"v:number=0, min=0", "NaN", "--v: NaN is not a number"},
      {"v:number=0, max=10", "-nan", "--v: -nan is not a number"},
      {"v:number=0", "NaN", nullptr},  // no range to pass
      {"v:number=0, min=0, max=10", "Infinity", "--v=Infinity above max 10"},
      {"v:number=0, min=0.5, max=1", "0.25", "--v=0.25 below min 0.5"},
      {"N:number=1, min=0, max=100", "500", "--N=500 above max 100"},
      {"b:boolean=true", "YES", nullptr},
      {"b:boolean=true", "0", nullptr},
      {"b:boolean=true", "on", "--b: on is not a boolean"},
      {"b:boolean=true", "No", nullptr},
      {"m:enum(fast|best)=fast", "best", nullptr},
      {"m:enum(fast|best)=fast", "Best", "--m=Best not in enum [fast|best]"},
      {"s:string=x", "anything; at all", nullptr},
  };
  for (const auto& c : cases) {
    const auto spec = parse_one_param(c.param);
    ASSERT_TRUE(spec) << c.param;
    const auto err = validate_param_override(*spec, c.value);
    if (c.error == nullptr) {
      EXPECT_TRUE(err.ok()) << c.param << " " << c.value << ": " << err.error();
    } else {
      EXPECT_EQ(err.ok() ? "<accepted>" : err.error(), c.error) << c.param;
    }
  }
}

TEST(Directives, TextInputKinds) {
  // Only these four lower-case kinds are text; "JSON" and "image" are not.
  for (const char* k : {"json", "text", "csv", "svg"}) EXPECT_TRUE(is_text_input_kind(k));
  for (const char* k : {"image", "JSON", "txt", ""}) EXPECT_FALSE(is_text_input_kind(k));
}

TEST(Directives, LimitsPrintShortest) {
  EXPECT_EQ(quiba::num_text(64), "64");
  EXPECT_EQ(quiba::num_text(0.5), "0.5");
  // The shortest text that reads back exactly, so 0.1 + 0.2 needs 17 digits; infinity prints
  // "inf".
  EXPECT_EQ(quiba::num_text(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(quiba::num_text(HUGE_VAL), "inf");
}

}  // namespace
