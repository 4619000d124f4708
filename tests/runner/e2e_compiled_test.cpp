// End-to-end: a copy of quiba-run with a payload appended runs as a
// stand-alone tool with its own English or German help.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "blob_writer.h"
#include "common/doc_text.h"
#include "common/run_exe.h"

namespace fs = std::filesystem;

namespace {

// One directive of each kind (image input, CSV input, output, number parameter with a default, 3x3
// grid), so the generated help has every section.
const std::string kScript =
    "//!INPUT: SRC\n//!INPUT: DATA:csv\n//!OUTPUT: OUT\n//!PARAM: AMOUNT:number=0.5\n//!GRID: MESH:3x3\n"
    "console.log(\"amount\", AMOUNT);\n";

// Expected help from "USAGE:" to the end; `{P}` is replaced with the tool's file name before
// comparing.
const std::string kEnglishHelpTail =
    "USAGE:\n"
    "    {P} --SRC=<path> --DATA=<path> --OUT=<path> --AMOUNT=<value>\n"
    "\n"
    "INPUTS:\n"
    "    --SRC=<path>       (load image)\n"
    "    --DATA=<path>       (csv file)\n"
    "\n"
    "OUTPUTS:\n"
    "    --OUT=<path>       (save target; `-` for stdout)\n"
    "\n"
    "PARAMETERS:\n"
    "    --AMOUNT=<value>       (default: 0.5)\n"
    "\n"
    "GRIDS (JSON):\n"
    "    --MESH=<json>       (mesh as JSON)\n"
    "\n"
    "Batch / filter flags + --stdout-format / --silent etc. are the same\n"
    "as `quiba-run` runner mode \u2014 see `quiba-run --help` on a binary\n"
    "with no embedded script for the full TOP-LEVEL FLAG list.\n";

// The search resumes after the inserted text, so a `to` that contains `from` is not replaced
// again. For example, "{P} a {P}" with `{P}` → "t" gives "t a t".
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// Builds stand-alone tools in the test directory and runs them with a chosen environment.
class CompiledBinary : public quiba_test::QuibaRunTest {
 protected:
  // A copy of quiba-run named `name`, with `payload` and a trailer appended
  // (no trailer at all when payload is empty).
  std::string make_binary(const std::string& name, const std::string& payload) {
    // Starts from the runner's own bytes; `with_payload` appends the payload and its trailer.
    std::string bytes = quiba_test::slurp(QUIBA_RUN_EXE);
    if (!payload.empty()) bytes = quiba_test::with_payload(std::move(bytes), payload);
    const fs::path p = dir_ / name;
    // The copy must be executable to run; owner_all grants read, write and execute to the owner
    // only.
    std::ofstream(p, std::ios::binary) << bytes;
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  }
  // Always named blur-tool, the name the help's first line and usage lines show.
  std::string make_tool(const quiba::runner::blob::EmbeddedBlob& b) {
    return make_binary("blur-tool", quiba_test::payload_bytes(b));
  }

  // Runs with exactly the given environment.
  quiba_test::ProcessResult run(const std::string& exe, const std::vector<std::string>& args,
                                const std::vector<std::string>& env) {
    // Only PATH and HOME are added to the given variables. HOME points at the test directory, so
    // paths under ~ resolve there.
    std::vector<std::string> full_env = env;
    full_env.push_back("PATH=/usr/bin:/bin");
    full_env.push_back("HOME=" + dir_.string());
    return quiba_test::run_program(exe, args, dir_, full_env);
  }

  // A blob holding only the script: no add-ons and no tool manifests.
  static quiba::runner::blob::EmbeddedBlob blob_of(const std::string& script) {
    quiba::runner::blob::EmbeddedBlob b;
    b.script = script;
    return b;
  }
};

// With no arguments the tool prints its own help on stdout and exits 0.
TEST_F(CompiledBinary, NoArgumentsPrintsTheEnglishHelp) {
  const std::string exe = make_tool(blob_of(kScript));
  const auto r = run(exe, {}, {"LANG=en_US.UTF-8"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.out.rfind("blur-tool\nCreated with ZUD Tavrelon v2.21.0 \u00B7 ", 0), 0u) << r.out;
  // The header differs by build, so only the text after its closing empty line is compared; usage
  // + 2 skips the two newlines.
  const std::size_t usage = r.out.find("\n\nUSAGE:\n");
  ASSERT_NE(usage, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(usage + 2), replace_all(kEnglishHelpTail, "{P}", "blur-tool"));
  // The same text for --help and -h, wherever they stand.
  EXPECT_EQ(run(exe, {"--X=1", "-h"}, {"LANG=en_US.UTF-8"}).out, r.out);
  // With an empty environment the help comes out in English.
  EXPECT_EQ(run(exe, {}, {}).out, r.out);  // no locale at all: English
}

TEST_F(CompiledBinary, LocaleVariablesChooseTheLanguage) {
  const std::string exe = make_tool(blob_of(kScript));
  struct Case {
    std::vector<std::string> env;
    bool german;
  };
  // The cases show the order of lookup: LC_ALL, then LC_MESSAGES, then LANG, with empty values
  // skipped and "C" meaning English. LANGUAGE=German and an upper-case "DE" choose German; "d"
  // alone and French do not.
  const Case cases[] = {
      {{"LANG=de_DE.UTF-8"}, true},
      {{"LC_ALL=", "LC_MESSAGES=", "LANG=de_AT"}, true},
      {{"LC_ALL=C", "LANG=de_DE.UTF-8"}, false},
      {{"LC_MESSAGES=en_GB", "LANG=de_DE.UTF-8"}, false},
      {{"LANGUAGE=German"}, true},
      {{"LANG=DE"}, true},
      {{"LANG=d"}, false},
      {{"LANG=fr_FR.UTF-8"}, false},
  };
  for (const auto& c : cases) {
    const auto r = run(exe, {}, c.env);
    EXPECT_EQ(r.exit_code, 0);
    // The German usage heading decides which language the output is in.
    const bool german = r.out.find("VERWENDUNG:\n") != std::string::npos;
    EXPECT_EQ(german, c.german) << c.env.back() << "\n" << r.out;
    if (c.german) {
      EXPECT_NE(r.out.find("Erstellt mit ZUD Tavrelon v2.21.0"), std::string::npos);
      // The CSV input's description stays English in the German help.
      EXPECT_NE(r.out.find("EINGABEN:\n    --SRC=<path>       (Bild laden)\n    --DATA=<path>       (csv file)\n"),
                std::string::npos)
          << r.out;
      EXPECT_NE(r.out.find("AUSGABEN:\n    --OUT=<path>       (Speicherziel; `-` f\u00FCr stdout)\n"),
                std::string::npos);
      EXPECT_NE(r.out.find("PARAMETER:\n    --AMOUNT=<value>       (Standard: 0.5)\n"), std::string::npos);
      EXPECT_NE(r.out.find("RASTER (JSON):\n    --MESH=<json>       (Netz als JSON)\n"), std::string::npos);
      EXPECT_NE(r.out.find("Binary ohne eingebettetes Skript zeigt die vollst\u00E4ndige Optionsliste.\n"),
                std::string::npos);
    } else {
      EXPECT_NE(r.out.find("USAGE:\n"), std::string::npos);
      EXPECT_NE(r.out.find("INPUTS:\n"), std::string::npos);
    }
  }
}

// A tool takes no script path: exit 2, a message naming the word it got, and stdout identical to
// its plain help.
TEST_F(CompiledBinary, PositionalArgumentIsAUsageError) {
  const std::string exe = make_tool(blob_of(kScript));
  const auto r = run(exe, {"script.js"}, {"LANG=C"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err,
            "error: compiled binary doesn't take a script argument \u2014 the script is embedded "
            "(got positional `script.js`)\n\n");
  EXPECT_EQ(r.out, run(exe, {}, {"LANG=C"}).out);
}

// `--version` counts the embedded add-ons; a copy with no payload prints the plain runner's
// version.
TEST_F(CompiledBinary, VersionNamesTheEmbeddedAddons) {
  auto b = blob_of(kScript);
  b.addons = {{R"({"name":"tone"})", "globalThis.A = 1;"}, {"{}", "globalThis.B = 2;"}};
  const std::string exe = make_tool(b);
  auto r = run(exe, {"--version"}, {});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "quiba-run v2.21.0\n(compiled-binary mode \u2014 script + 2 addon(s) embedded)\n");
  r = run(make_binary("plain-copy", ""), {"-v"}, {});
  EXPECT_EQ(r.out, "quiba-run v2.21.0\n");
}

// Both add-on bundles run before the script, so A + B is 3. The summary names only "tone", since
// the second manifest has no name. With `--no-extensions` neither bundle runs and no summary line
// appears; undefined + undefined is NaN.
TEST_F(CompiledBinary, RunsTheEmbeddedScriptWithItsAddons) {
  auto b = blob_of("//!NOIMAGE\n//!PARAM: N:number=1\nconsole.log(\"n\", N, globalThis.A + globalThis.B);\n");
  b.addons = {{R"({"name":"tone"})", "globalThis.A = 1;"}, {"[]", "globalThis.B = 2;"}};
  const std::string exe = make_tool(b);
  auto r = run(exe, {"--N=5"}, {});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "addons: 2 loaded (tone)\nn 5 3\n");
  r = run(exe, {"--N=5", "--no-extensions"}, {});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "n 5 NaN\n");
}

// A tool made from script and manifest files saved with an editor's
// byte-order mark: the script's first directive holds, in its help as in its
// run, and the manifest installs.
TEST_F(CompiledBinary, ByteOrderMarksOfTheEmbeddedFilesAreSkipped) {
  // The UTF-8 byte-order mark is placed before both the script and the manifest.
  const std::string bom = "\xEF\xBB\xBF";
  auto b = blob_of(bom + "//!PARAM: N:number=1\n//!NOIMAGE\nconsole.log(\"n\", N);\n");
  b.manifests = {bom + R"({"name":"t","version":"1","command":"run","args":[],"inputs":[{"key":"IN"}],)"
                       R"("outputs":[{"key":"OUT"}]})"};
  const std::string exe = make_tool(b);
  auto r = run(exe, {"--N=5"}, {});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The manifest is reported as installed, and the script's first directive still declares N.
  EXPECT_EQ(r.err,
            "tools:  1 manifest(s) embedded (binary resolved at runtime via ~/.quiba/tools.json or $PATH)\nn 5\n");
  r = run(exe, {"--help"}, {"LANG=C"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("PARAMETERS:\n    --N=<value>       (default: 1)\n"), std::string::npos) << r.out;
}

// The warning about unreadable manifests is printed even with `--no-extensions` or `--silent`, and
// no add-ons line appears, since the blob has none.
TEST_F(CompiledBinary, BrokenEmbeddedManifestsWarnAndTheRunGoesOn) {
  auto b = blob_of("//!NOIMAGE\nconsole.log(\"ran\");\n");
  b.manifests = {"not a manifest"};
  const std::string exe = make_tool(b);
  for (const char* flag : {"--no-extensions", "--silent"}) {
    const auto r = run(exe, {flag}, {});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.rfind("tools:  warning: failed to install embedded manifests: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("addons:"), std::string::npos);
  }
}

// Damaged payloads make the copy a plain runner: no help of its own, and an
// empty command line is the missing-script usage error.
TEST_F(CompiledBinary, DamagedPayloadsCountAsNone) {
  // Three kinds of damage. The version's low byte is set to 2. A byte 10 from the end, just inside
  // the script's last bytes, is set to 0xFF. The last 5 bytes are cut off.
  const std::string good = quiba_test::payload_bytes(blob_of(kScript));
  std::string bad_version = good;
  bad_version[0] = 2;
  std::string bad_utf8 = good;
  bad_utf8[good.size() - 10] = '\xFF';  // inside the script text, before the two counts
  const std::string truncated = good.substr(0, good.size() - 5);
  int i = 0;
  for (const std::string& payload : {bad_version, bad_utf8, truncated}) {
    const std::string exe = make_binary("damaged" + std::to_string(i++), payload);
    const auto r = run(exe, {}, {});
    // Each damaged copy acts as the plain runner: the missing-script usage error and the runner's
    // own help header, not the tool's.
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "error: missing positional <script.js> argument\n\n");
    EXPECT_EQ(r.out.rfind("quiba-run v2.21.0 \u2014 JS script runner\n", 0), 0u) << r.out;
    EXPECT_EQ(run(exe, {"--version"}, {}).out, "quiba-run v2.21.0\n");
  }
}

// docs/scripting.md tells makers of such tools the bytes to append; a tool
// made from that description alone runs, and its script can be read in it.
TEST_F(CompiledBinary, TheDocumentedLayoutMakesAToolWhoseScriptIsPlainText) {
  // `doc_says` must find each statement in the doc, so the test fails if the documented layout is
  // reworded.
  const char* kScripting = "docs/scripting.md";
  for (const char* statement :
       {"integers little-endian; a text is its byte length as a 32-bit integer followed by that many bytes of "
        "UTF-8",
        "the payload: the version, 32-bit, 1; a leading text (not used); the script as a text; the number of "
        "add-ons, 32-bit, and per add-on its manifest JSON (with its `name`) and its bundle, each a text; the "
        "number of tool manifests, 32-bit, and each manifest's JSON as a text;",
        "the trailer, the last 24 bytes of the file: the 16 ASCII bytes `QUIBA-COMPILE-V1` and the payload's "
        "offset from the start of the file as a 64-bit integer.",
        "The script is stored as plain text: anyone who has the binary can read it."})
    ASSERT_TRUE(quiba_test::doc_says(kScripting, statement));
  // Four bytes, lowest first: 1 becomes 01 00 00 00.
  const auto u32 = [](std::uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
    return out;
  };
  // A text is its byte length as u32, then its bytes.
  const auto text = [&](const std::string& t) { return u32(std::uint32_t(t.size())) + t; };
  const std::string script = "//!NOIMAGE\n//!PARAM: WHO:string=world\nconsole.log('hello ' + WHO + ' ' + A);\n";
  std::string bytes = quiba_test::slurp(QUIBA_RUN_EXE);
  // The runner's size before anything is appended is where the payload starts; the trailer records
  // it.
  const std::uint64_t offset = bytes.size();
  // Version 1, an unused leading text, the script, one add-on (a manifest named greet and its
  // bundle), and zero tool manifests.
  bytes += u32(1) + text("made by hand") + text(script) + u32(1) + text(R"({"name":"greet"})") +
           text("globalThis.A = '!';") + u32(0);
  // 16 marker bytes plus the 8-byte offset make the 24-byte trailer.
  bytes += "QUIBA-COMPILE-V1";
  for (int i = 0; i < 8; ++i) bytes += char((offset >> (8 * i)) & 0xFF);
  const fs::path exe = dir_ / "hello";
  std::ofstream(exe, std::ios::binary) << bytes;
  fs::permissions(exe, fs::perms::owner_all);
  const auto r = run(exe.string(), {"--WHO=you"}, {});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The add-on sets A to '!' before the script runs, and `--WHO=you` overrides the default
  // "world".
  EXPECT_EQ(r.err, "addons: 1 loaded (greet)\nhello you !\n");
  // The script is stored as plain text, so its exact bytes can be found inside the tool.
  EXPECT_NE(quiba_test::slurp(exe).find(script), std::string::npos);
}

}  // namespace
