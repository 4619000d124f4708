/*
 * Tests the runner's command-line front end: help and version detection, the scan that removes
 * runner flags, --http policy words, bindings and positionals, the usage text and the help of
 * compiled binaries. One test walks the source tree under QUIBA_SOURCE_DIR to find every
 * environment variable the code reads. It then checks that each of them is named in the usage
 * text's ENVIRONMENT section. The language test changes the process environment with setenv and
 * unsetenv and leaves the last case's values in place.
 */
#include "runner/cli.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "runner/compiled.h"

namespace {

using namespace quiba::runner;
using quiba::net::HttpPolicy;

TEST(Cli, HelpAndVersionScans) {
  // Only the exact words -h/--help and -v/--version count, anywhere in the list; "--version" does
  // not hide "-h".
  EXPECT_TRUE(wants_help({"x.js", "--version", "-h"}));
  EXPECT_TRUE(wants_help({"--help"}));
  EXPECT_FALSE(wants_help({"--help=1", "-help", "--h"}));
  EXPECT_TRUE(wants_version({"--bogus", "-v"}));
  EXPECT_FALSE(wants_version({"--version=2", "-V"}));
}

TEST(Cli, FlagScanConsumesOnlyItsRows) {
  std::vector<std::string> rest;
  // Runner flags take one or two dashes, except no-extensions, which needs two; a later --http
  // replaces an earlier one.
  const ExtensionFlags f = scan_flags({"-silent", "s.js", "--http=auto", "-http=all", "--stdout-format=..JPG",
                                       "-no-extensions", "--rebuild-extensions", "--silent=1", "--N=1"},
                                      rest);
  EXPECT_TRUE(f.silent);
  EXPECT_EQ(f.http_mode, "all");
  // The leading dots of "..JPG" are dropped, leaving "JPG".
  EXPECT_EQ(f.stdout_format, "JPG");
  EXPECT_FALSE(f.no_extensions);
  EXPECT_TRUE(f.rebuild_extensions);
  // Unconsumed words keep their order: "--silent=1" is not the silent flag, and "--N=1" is left as
  // a binding.
  EXPECT_EQ(rest, (std::vector<std::string>{"s.js", "-no-extensions", "--silent=1", "--N=1"}));
  rest.clear();
  const ExtensionFlags d = scan_flags({"--no-extensions", "--http="}, rest);
  EXPECT_TRUE(d.no_extensions);
  // "--http=" gives an empty mode, which is different from no --http at all; stdout_format
  // defaults to "png".
  EXPECT_EQ(d.http_mode, "");
  EXPECT_EQ(d.stdout_format, "png");
  EXPECT_TRUE(rest.empty());
}

TEST(Cli, HttpPolicyWords) {
  using R = std::variant<HttpPolicy, std::string>;
  // The lambda shadows the function so each result, policy or error text, becomes a single
  // comparable variant.
  const auto apply_http_policy = [](const std::optional<std::string>& mode) {
    const auto r = quiba::runner::apply_http_policy(mode);
    return r.ok() ? R(*r) : R(r.error());
  };
  // No --http at all means disabled, while an empty word is rejected below as an unknown mode.
  EXPECT_EQ(apply_http_policy(std::nullopt), R(HttpPolicy::disabled()));
  EXPECT_EQ(apply_http_policy("disabled"), R(HttpPolicy::disabled()));
  EXPECT_EQ(apply_http_policy("auto"), R(HttpPolicy::automatic()));
  EXPECT_EQ(apply_http_policy("all"), R(HttpPolicy::all()));
  // Hosts are split on commas with their spaces trimmed, and wildcards are kept as written.
  EXPECT_EQ(apply_http_policy("allow:a.example, *.b.example"), R(HttpPolicy::allow({"a.example", "*.b.example"})));
  EXPECT_EQ(apply_http_policy("allow: ,, , "),
            R(std::string("--http=allow: expects a comma-separated host list (e.g. "
                          "allow:api.example.com,*.example.org)")));
  // Mode words are case-sensitive, so "Auto" is unknown.
  EXPECT_EQ(apply_http_policy("Auto"),
            R(std::string("unknown --http=Auto mode. Use disabled, auto, all, or allow:host1,host2,\u2026")));
  EXPECT_EQ(apply_http_policy(""),
            R(std::string("unknown --http= mode. Use disabled, auto, all, or allow:host1,host2,\u2026")));
}

TEST(Cli, BindingsAndPositionals) {
  // The key ends at the first "=", so "A" binds "x=y". An empty key and an empty value are both
  // accepted, and the repeated B keeps only its last value, 2.
  ArgScan s = scan_bindings({"--A=x=y", "s.js", "--=empty", "--B=1", "--B=2", "--C="});
  EXPECT_FALSE(s.usage_error);
  EXPECT_EQ(s.script_path, "s.js");
  EXPECT_EQ(s.bindings, (Bindings{{"A", "x=y"}, {"", "empty"}, {"B", "2"}, {"C", ""}}));
  // A single-dash word is not a flag here, so "-no-extensions" becomes the script path and "s.js"
  // is the extra positional.
  s = scan_bindings({"-no-extensions", "s.js"});
  EXPECT_EQ(s.usage_error, "unexpected positional argument `s.js`");
  // A double-dash word without "=" is a usage error, even the bare "--".
  s = scan_bindings({"s.js", "--N", "t.js"});
  EXPECT_EQ(s.usage_error, "flag `--N` needs `--KEY=VALUE` form");
  s = scan_bindings({"--"});
  EXPECT_EQ(s.usage_error, "flag `--` needs `--KEY=VALUE` form");
  // "-" alone is taken as the script path.
  s = scan_bindings({"-", "-x"});
  EXPECT_EQ(s.script_path, "-");
  EXPECT_EQ(s.usage_error, "unexpected positional argument `-x`");
}

TEST(Cli, UsageTextShape) {
  const std::string u = usage_text();
  EXPECT_EQ(u.rfind("quiba-run v2.21.0 \u2014 JS script runner\nCreated with ZUD Tavrelon \u00B7 ", 0), 0u);
  std::istringstream in(u);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "USAGE:");
  EXPECT_EQ(lines[5], "    quiba-run <script.js> [--KEY=<value>]... [TOP-LEVEL FLAGS]");
  // The flags end with help and version; the environment and the exit
  // statuses follow.
  const auto version = std::find(lines.begin(), lines.end(), "  -v, --version         Print version and exit.");
  ASSERT_NE(version, lines.end());
  const std::size_t v = std::size_t(version - lines.begin());
  // At least three lines must precede the version line so that lines[v - 2] exists.
  ASSERT_GE(v, 3u);
  EXPECT_EQ(lines[v - 1], "  -h, --help            This text.");
  const std::string& glob = lines[v - 2];
  // The glob note continues a flag description, so it is indented to that column, 44, instead of
  // the flag column.
  EXPECT_EQ(glob.find_first_not_of(' '), 44u);
  EXPECT_EQ(glob.substr(44, 9), "(glob: `*");
  EXPECT_EQ(glob.back(), ')');
  ASSERT_GT(lines.size(), v + 2);
  EXPECT_EQ(lines[v + 1], "");
  EXPECT_EQ(lines[v + 2], "ENVIRONMENT:");
  EXPECT_NE(u.find("\nEXIT STATUS:\n"
                   "  0                     Success, --help, --version.\n"
                   "  1                     The run failed (\"error: \u2026\" says why); also a\n"
                   "                        value its parameter refuses (`--N=11` above\n"),
            std::string::npos);
  EXPECT_NE(u.find("\n  2                     Usage error: a bad --http value, a `--KEY`\n"),
            std::string::npos);
  EXPECT_EQ(u.back(), '\n');
}

// Every environment variable the runner's code reads is named in the
// ENVIRONMENT section of --help: the names given to getenv, the lists a loop
// hands to it one by one, and TMPDIR behind the temporary folders.
TEST(Cli, UsageNamesEveryEnvironmentVariableTheCodeReads) {
  const std::string u = usage_text();
  // Only the text between the ENVIRONMENT and EXIT STATUS headings counts.
  const std::size_t from = u.find("\nENVIRONMENT:\n"), to = u.find("\nEXIT STATUS:\n");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  const std::string env = u.substr(from, to - from);
  // direct catches getenv calls with a literal name. listed catches the braced lists passed to
  // env_first or walked by a const char* range-for, and quoted pulls each name out of such a list.
  const std::regex direct(R"re(getenv\("([A-Za-z_]+)"\))re");
  const std::regex listed(R"re((?:env_first\(|for \(const char\* \w+ : )\{([^}]*)\})re");
  const std::regex quoted(R"re("([A-Za-z_]+)")re");
  std::set<std::string> names;
  const std::filesystem::path src = std::filesystem::path(QUIBA_SOURCE_DIR) / "src";
  for (const auto& e : std::filesystem::recursive_directory_iterator(src)) {
    const std::string rel = e.path().lexically_relative(src).string();
    // The seal/ subtree belongs to quiba-seal, and directories have no text to scan.
    if (rel.rfind("seal/", 0) == 0 || !e.is_regular_file()) continue;  // quiba-seal's own
    std::ifstream in(e.path());
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (std::sregex_iterator m(text.begin(), text.end(), direct), end; m != end; ++m) names.insert((*m)[1]);
    for (std::sregex_iterator m(text.begin(), text.end(), listed), end; m != end; ++m) {
      const std::string list = (*m)[1];
      for (std::sregex_iterator q(list.begin(), list.end(), quoted); q != end; ++q) names.insert((*q)[1]);
    }
    // Any use of temp_directory_path is counted as reading TMPDIR.
    if (text.find("temp_directory_path") != std::string::npos) names.insert("TMPDIR");
  }
  // These names must be found, so regexes that silently matched nothing would fail here instead of
  // passing vacuously.
  for (const char* expected : {"QUIBA_HOME", "QUIBA_KEY_FILE", "QUIBA_NO_METADATA", "QUIBA_SEAL", "HOME", "PATH",
                               "LANG", "https_proxy", "TMPDIR"})
    EXPECT_TRUE(names.count(expected)) << expected << " is read, but this test does not see it";
  for (const std::string& name : names) {
    // A variable in capitals is named as it is; a lower-case proxy variable
    // may stand for its capitals too.
    std::string lower = name;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    // Names hold only letters and underscores, so they need no regex escaping. The surrounding
    // classes force a whole-word match, which keeps PATH from matching inside a longer name.
    const std::regex word("(^|[^A-Za-z_])(" + name + "|" + lower + ")([^A-Za-z_]|$)");
    EXPECT_TRUE(std::regex_search(env, word)) << name << " is not in --help:\n" << env;
  }
}

TEST(CompiledHelp, EnglishAndGerman) {
  const std::string script =
      "//!INPUT: IN, DATA:json\n//!OUTPUT: OUT\n//!PARAM: N:number=4\n//!GRID: G:2x2\n";
  const std::string en = compiled_help_text(script, false, "tool");
  EXPECT_EQ(en.rfind("tool\nCreated with ZUD Tavrelon v2.21.0 \u00B7 ", 0), 0u);
  // USAGE lists inputs, outputs and parameters but no grid; grids get their own JSON section.
  EXPECT_NE(en.find("\n\nUSAGE:\n    tool --IN=<path> --DATA=<path> --OUT=<path> --N=<value>\n\n"), std::string::npos) << en;
  EXPECT_NE(en.find("INPUTS:\n    --IN=<path>       (load image)\n    --DATA=<path>       (json file)\n\n"),
            std::string::npos);
  EXPECT_NE(en.find("OUTPUTS:\n    --OUT=<path>       (save target; `-` for stdout)\n\n"), std::string::npos);
  EXPECT_NE(en.find("PARAMETERS:\n    --N=<value>       (default: 4)\n\n"), std::string::npos);
  EXPECT_NE(en.find("GRIDS (JSON):\n    --G=<json>       (mesh as JSON)\n\n"), std::string::npos);
  EXPECT_TRUE(en.ends_with("with no embedded script for the full TOP-LEVEL FLAG list.\n"));
  const std::string de = compiled_help_text(script, true, "tool");
  EXPECT_NE(de.find("Erstellt mit ZUD Tavrelon v2.21.0"), std::string::npos);
  EXPECT_NE(de.find("VERWENDUNG:"), std::string::npos);
  // The per-slot hints of text inputs stay in English in the German help.
  EXPECT_NE(de.find("    --DATA=<path>       (json file)\n"), std::string::npos);
  EXPECT_NE(de.find("(Speicherziel; `-` f\u00FCr stdout)"), std::string::npos);
  EXPECT_NE(de.find("(Standard: 4)"), std::string::npos);
  EXPECT_TRUE(de.ends_with("Binary ohne eingebettetes Skript zeigt die vollst\u00E4ndige Optionsliste.\n"));
}

TEST(CompiledHelp, LanguageFromEnvironment) {
  struct Env {
    const char *lc_all, *lc_messages, *lang, *language;
    bool german;
  };
  // LC_ALL "C" beats a German LANG, while an empty LC_MESSAGES is passed over. LANGUAGE "German"
  // and LC_ALL "DE" both select German, and "d" alone does not.
  const Env cases[] = {
      {nullptr, "", "de_DE.UTF-8", nullptr, true},
      {"C", nullptr, "de_DE.UTF-8", nullptr, false},
      {nullptr, nullptr, nullptr, "German", true},
      {nullptr, nullptr, nullptr, nullptr, false},
      {nullptr, nullptr, "d", nullptr, false},
      {"DE", nullptr, nullptr, nullptr, true},
  };
  for (const Env& e : cases) {
    const auto set = [](const char* k, const char* v) {
      // A null value unsets the variable so that the previous case's setting cannot leak into this
      // one.
      if (v) setenv(k, v, 1);
      else unsetenv(k);
    };
    set("LC_ALL", e.lc_all);
    set("LC_MESSAGES", e.lc_messages);
    set("LANG", e.lang);
    set("LANGUAGE", e.language);
    EXPECT_EQ(help_language_is_german(), e.german)
        << (e.lc_all ? e.lc_all : "-") << " " << (e.lang ? e.lang : "-") << " " << (e.language ? e.language : "-");
  }
}

}  // namespace
