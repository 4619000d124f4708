// The script reference (docs/scripting.md) against what a script can call:
// every Engine function and native, every method and property of the four
// handle classes has exactly one entry line, no entry names something that
// does not exist, and an entry's arguments are the ones the script library
// declares (defaults included) or, for a native, the kinds its row converts.
//
// An entry is one line of the form
//   - `ImageHandle.gaussianBlur(sigma, region)` — what it does
//   - `Engine._gaussianBlur(Number, Float) → Text`
//   - `ImageHandle.width` — a property
// A failure lists the lines to add, ready to paste into their group.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "js/natives.h"
#include "common/run_exe.h"
#include "script_fixture.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The text between the "(" at `open` and its matching ")", or nullopt when
// the line ends first.
std::optional<std::string> balanced_args(const std::string& line, size_t open) {
  int depth = 0;
  for (size_t i = open; i < line.size(); ++i) {
    if (line[i] == '(' || line[i] == '[' || line[i] == '{') ++depth;
    if (line[i] == ')' || line[i] == ']' || line[i] == '}') {
      if (--depth == 0) return line.substr(open + 1, i - open - 1);
    }
  }
  return std::nullopt;
}

// Declared arguments by "Owner.name", read from the script library's
// sources: class members, `Engine.x = function x(...)`, `Engine.x = f;` with
// `function f(...)`, and the members of `Engine.ns = { ... }`.
std::map<std::string, std::string> declared_arguments() {
  static const std::regex kClass(R"(^(?:export )?class (\w+))");
  static const std::regex kMember(R"(^  (?:static )?(?:async )?\*?(\w+)\()");
  static const std::regex kEngineFn(R"(^(?:E\d*|Engine)\.(\w+) = (?:async )?function\*? ?\w*\()");
  static const std::regex kEngineAlias(R"(^(?:E\d*|Engine)\.(\w+) = (\w+);)");
  static const std::regex kEngineNs(R"(^(?:E\d*|Engine)\.(\w+) = \{$)");
  // A frozen namespace the library hands out as Engine.<name>.
  static const std::regex kFrozenNs(R"(^export const (\w+) = Object\.freeze\(\{$)");
  static const std::regex kFunction(R"(^(?:export )?(?:async )?function\*? ?(\w+)\()");
  std::map<std::string, std::string> out, functions, aliases;
  const fs::path root = fs::path(QUIBA_SOURCE_DIR) / "src" / "prelude";
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.path().extension() != ".js" || e.path().parent_path().filename() == "matrix") continue;
    std::string owner;  // the class or Engine namespace being read
    for (const std::string& line : lines_of(quiba_test::slurp(e.path()))) {
      std::smatch m;
      if (line == "}" || line == "};" || line == "});") {
        owner.clear();
      } else if (std::regex_search(line, m, kClass)) {
        owner = m[1];
      } else if (std::regex_search(line, m, kEngineNs) || std::regex_search(line, m, kFrozenNs)) {
        owner = "Engine." + m[1].str();
      } else if (!owner.empty() && std::regex_search(line, m, kMember)) {
        if (auto a = balanced_args(line, size_t(m.position(0) + m.length(0) - 1))) out.emplace(owner + "." + m[1].str(), *a);
      } else if (std::regex_search(line, m, kEngineFn)) {
        if (auto a = balanced_args(line, size_t(m.position(0) + m.length(0) - 1))) out.emplace("Engine." + m[1].str(), *a);
      } else if (std::regex_search(line, m, kEngineAlias)) {
        aliases.emplace("Engine." + m[1].str(), m[2]);
      } else if (owner.empty() && std::regex_search(line, m, kFunction)) {
        if (auto a = balanced_args(line, size_t(m.position(0) + m.length(0) - 1))) functions.emplace(m[1], *a);
      }
    }
  }
  for (const auto& [name, fn] : aliases) {
    auto f = functions.find(fn);
    if (f != functions.end()) out.emplace(name, f->second);
  }
  return out;
}

const char* kind_name(quiba::js::natives::ArgKind k) {
  using quiba::js::natives::ArgKind;
  switch (k) {
    case ArgKind::Number: return "Number";
    case ArgKind::Float: return "Float";
    case ArgKind::Int: return "Int";
    case ArgKind::Text: return "Text";
    case ArgKind::Flag: return "Flag";
    case ArgKind::Floats: return "Floats";
    case ArgKind::Numbers: return "Numbers";
    case ArgKind::OptText: return "OptText";
  }
  return "?";
}

const char* result_name(quiba::js::natives::Ret r) {
  using quiba::js::natives::Ret;
  switch (r) {
    case Ret::Text: return "Text";
    case Ret::Number: return "Number";
    case Ret::Integer: return "Integer";
    case Ret::Undefined: return "undefined";
    case Ret::Bytes: return "Bytes";
  }
  return "?";
}

// What a script can reach, one "Owner.name<TAB>kind" line each, where kind
// is "function" or "property".
const char* kSurface = R"JS(
const out = [];
const own = (obj, owner, skip) => {
  for (const k of Object.getOwnPropertyNames(obj)) {
    if (skip.includes(k)) continue;
    const d = Object.getOwnPropertyDescriptor(obj, k);
    const fn = d.value !== undefined && typeof d.value === "function";
    out.push(`${owner}.${k}\t${fn ? "function" : "property"}`);
  }
};
for (const k of Object.getOwnPropertyNames(Engine)) {
  const d = Object.getOwnPropertyDescriptor(Engine, k);
  const v = d.value;
  if (v !== null && typeof v === "object" && Object.getPrototypeOf(v) === Object.prototype &&
      Object.values(v).some((x) => typeof x === "function")) {
    own(v, `Engine.${k}`, []);
  } else {
    out.push(`Engine.${k}\t${typeof v === "function" ? "function" : "property"}`);
  }
}
const img = Engine.createImage(1, 1);
const classes = {
  ImageHandle: img.constructor,
  CanvasHandle: Engine.createCanvas(1, 1).constructor,
  PathHandle: Engine.createPath().constructor,
  AnimationHandle: Engine.animation(1, 1, {loop: 0}).constructor,
};
for (const [name, cls] of Object.entries(classes)) {
  own(cls, name, ["length", "name", "prototype"]);
  own(cls.prototype, name, ["constructor"]);
}
out.filter((l) => !/^(ImageHandle|CanvasHandle|PathHandle|AnimationHandle)\._/.test(l)).join("\n")
)JS";

struct Entry {
  std::string args;    // empty without parentheses
  bool call = false;
  std::string result;  // " → Kind" of a native, else empty
  int line = 0;
};

// The entry lines of the reference by name.
std::map<std::string, Entry> reference_entries(const std::string& doc, std::vector<std::string>& repeated) {
  static const std::regex kEntry(R"(^- `((?:Engine|ImageHandle|CanvasHandle|PathHandle|AnimationHandle)(?:\.[\w$]+)+)(\((.*?)\))?( → \w+)?`)");
  std::map<std::string, Entry> out;
  int n = 0;
  for (const std::string& line : lines_of(doc)) {
    ++n;
    std::smatch m;
    if (!std::regex_search(line, m, kEntry)) continue;
    Entry e{m[3].str(), m[2].matched, m[4].str(), n};
    if (!out.emplace(m[1].str(), e).second) repeated.push_back(m[1].str());
  }
  return out;
}

class ScriptReference : public quiba_test::ScriptTest {};

TEST_F(ScriptReference, EveryFunctionAndMethodHasOneEntryWithItsArguments) {
  const std::string doc = quiba_test::slurp(fs::path(QUIBA_SOURCE_DIR) / "docs" / "scripting.md");
  ASSERT_FALSE(doc.empty()) << "docs/scripting.md is missing";
  std::vector<std::string> repeated;
  const auto entries = reference_entries(doc, repeated);
  EXPECT_TRUE(repeated.empty()) << "entries given twice: " << ::testing::PrintToString(repeated);

  const auto declared = declared_arguments();
  std::map<std::string, std::string> natives;  // name -> "(kinds) → result"
  for (const auto& row : quiba::js::natives::native_table()) {
    std::string s = "(";
    for (size_t i = 0; i < row.params.size(); ++i) s += (i ? ", " : "") + std::string(kind_name(row.params[i]));
    natives.emplace("Engine." + std::string(row.name), s + ") → " + result_name(row.result));
  }

  std::set<std::string> existing;
  std::string missing;
  for (const std::string& line : lines_of(run(kSurface))) {
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const std::string name = line.substr(0, tab);
    const bool fn = line.substr(tab + 1) == "function";
    existing.insert(name);
    if (entries.count(name)) continue;
    std::string suggestion = "- `" + name;
    if (auto nat = natives.find(name); nat != natives.end()) suggestion += nat->second;
    else if (auto d = declared.find(name); d != declared.end()) suggestion += "(" + d->second + ")";
    else if (fn) suggestion += "(…)";
    missing += suggestion + "` — \n";
  }
  EXPECT_TRUE(missing.empty()) << "docs/scripting.md lacks these entries (add each to its group and say what it does):\n"
                               << missing;

  for (const auto& [name, e] : entries) {
    EXPECT_TRUE(existing.count(name)) << "docs/scripting.md line " << e.line << " names " << name
                                      << ", which a script cannot call";
    if (auto nat = natives.find(name); nat != natives.end()) {
      EXPECT_TRUE(e.call && "(" + e.args + ")" + e.result == nat->second)
          << "line " << e.line << ": " << name << " takes " << nat->second;
    } else if (auto d = declared.find(name); d != declared.end()) {
      EXPECT_TRUE(e.call && e.args == d->second)
          << "line " << e.line << ": " << name << " is declared as " << name << "(" << d->second << ")";
    }
  }
}

}  // namespace
