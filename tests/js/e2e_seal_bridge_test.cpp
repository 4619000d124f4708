// Sealed saves and seal checks from a script, with quiba-run starting the
// real quiba-seal (or a stand-in) over a scratch QUIBA_HOME.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "common/run_exe.h"

#if defined(QUIBA_RUN_EXE) && defined(QUIBA_SEAL_EXE)

namespace fs = std::filesystem;
using quiba_test::ProcessResult;

namespace {

class SealFromScript : public ::testing::Test {
 protected:
  void SetUp() override {
    // A test identity, no time-stamp authority, and a JPEG to seal.
    write("init.js", "//!NOIMAGE\nEngine.provenance.init('Anna Test');\n"
                     "const a = Engine.createImage(32, 24, 'red'); a.save('in.jpg'); a.free();\n");
    ProcessResult init = run(QUIBA_RUN_EXE, {"init.js"});
    ASSERT_EQ(init.exit_code, 0) << init.err;
    ProcessResult settings = run(QUIBA_SEAL_EXE, {"settings", "--tsa", "off"});
    ASSERT_EQ(settings.exit_code, 0) << settings.err;
    write("seal.js", "//!INPUT: IN\n//!OUTPUT: OUT\n"
                     "console.log(JSON.stringify(Engine.provenance.verifySeal('IN')));\n"
                     "const i = Engine.loadImage('IN');\n"
                     "i.save(OUT, {seal: {title: 'See', aiTraining: 'allowed'}}); i.free();\n");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& name, const std::string& text) const { std::ofstream(dir_ / name) << text; }
  ProcessResult run(const std::string& exe, const std::vector<std::string>& args,
                    std::optional<std::string> seal = std::string(QUIBA_SEAL_EXE)) const {
    std::vector<std::string> env = {"QUIBA_HOME=" + (dir_ / "qhome").string(), "HOME=" + (dir_ / "home").string()};
    if (seal) env.push_back("QUIBA_SEAL=" + *seal);
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    return quiba_test::run_program(exe, args, dir_, env);
  }

  fs::path dir_ = quiba_test::fresh_test_dir("quiba_seal_from_script");
};

TEST_F(SealFromScript, SavedSealVerifies) {
  const ProcessResult r = run(QUIBA_RUN_EXE, {"seal.js", "--IN=in.jpg", "--OUT=out.jpg"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), R"({"present":false,"state":"none"})");

  const ProcessResult v = run(QUIBA_SEAL_EXE, {"verify", "out.jpg", "--json"});
  const nlohmann::json report = nlohmann::json::parse(v.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << v.out << v.err;
  const nlohmann::json& file = report["files"][0];
  EXPECT_EQ(file["present"], true) << file;
  EXPECT_TRUE(file["state"] == "trusted" || file["state"] == "valid") << file;
  EXPECT_EQ(file["title"], "See");
  EXPECT_EQ(file["aiTraining"], "allowed");

  // The script's own check of the sealed file gives the same report, without
  // the temporary path.
  write("check.js", "//!NOIMAGE\nconsole.log(JSON.stringify(Engine.provenance.verifySeal('out.jpg')));\n");
  const ProcessResult c = run(QUIBA_RUN_EXE, {"check.js"});
  ASSERT_EQ(c.exit_code, 0) << c.err;
  nlohmann::json expected = file;
  expected.erase("file");
  EXPECT_EQ(nlohmann::json::parse(c.err, nullptr, false), expected) << c.err;
}

// A sealed save without a title is named after the file the input came
// from; a declared output can be checked while the script runs only in the
// sealed form a sealed save stored, since outputs are written afterwards.
TEST_F(SealFromScript, ASealedSaveIsNamedAfterItsFileAndCheckedBeforeItIsWritten) {
  write("named.js",
        "//!INPUT: IN\n//!OUTPUT: OUT\n//!OUTPUT: PLAIN\n"
        "const i = Engine.loadImage('IN');\ni.save(OUT, {seal: true});\n"
        "const r = Engine.provenance.verifySeal(OUT);\nconsole.log(r.state + ' ' + r.title);\n"
        "i.save(PLAIN);\n"
        "try { Engine.provenance.verifySeal(PLAIN); } catch (e) { console.log(e.message); }\ni.free();\n");
  const ProcessResult r = run(QUIBA_RUN_EXE, {"named.js", "--IN=in.jpg", "--OUT=out.jpg", "--PLAIN=plain.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.substr(0, r.err.find("\u2713")),
            "trusted in.jpg\n"
            "PLAIN is a declared output, written only after the script: save it with a seal to check it now, or check "
            "the written file after the run\n");
  const ProcessResult v = run(QUIBA_SEAL_EXE, {"verify", "out.jpg", "--json"});
  const nlohmann::json file = nlohmann::json::parse(v.out, nullptr, false)["files"][0];
  EXPECT_EQ(file["state"], "trusted") << v.out;
  EXPECT_EQ(file["title"], "in.jpg");
}

// A sealed save to a declared output is encoded in the format its bound
// path names, so that the file's content matches its name; JPEG where the
// path names none (standard output, an unknown extension).
TEST_F(SealFromScript, ASealedOutputHasTheFormatItsPathNames) {
  write("any.js", "//!INPUT: IN\n//!OUTPUT: OUT\nconst i = Engine.loadImage('IN'); i.save(OUT, {seal: true}); i.free();\n");
  const struct {
    std::string binding, file, mime, magic;
    std::size_t at;  // where the magic stands in the file
  } cases[] = {
      {"x.png", "x.png", "image/png", "\x89PNG", 0},
      {"x.WebP", "x.WebP", "image/webp", "WEBP", 8},
      {"x.avif", "x.avif", "image/avif", "ftypavif", 4},
      {"x.jpeg", "x.jpeg", "image/jpeg", "\xFF\xD8\xFF", 0},
      {"o/{stem}.png", "o/in.png", "image/png", "\x89PNG", 0},
      {"x.gif", "x.gif", "image/jpeg", "\xFF\xD8\xFF", 0},
      {"noext", "noext", "image/jpeg", "\xFF\xD8\xFF", 0},
      {"-", "", "", "\xFF\xD8\xFF", 0},
  };
  for (const auto& c : cases) {
    const ProcessResult r = run(QUIBA_RUN_EXE, {"any.js", "--IN=in.jpg", "--OUT=" + c.binding});
    ASSERT_EQ(r.exit_code, 0) << c.binding << ": " << r.err;
    const std::string bytes = c.file.empty() ? r.out : quiba_test::slurp(dir_ / c.file);
    EXPECT_EQ(bytes.substr(c.at, c.magic.size()), c.magic) << c.binding;
    if (c.file.empty()) continue;
    EXPECT_EQ(r.err, "\u2713 OUT (" + c.mime + ") \u2192 " + c.file + "\n") << c.binding;
    const ProcessResult v = run(QUIBA_SEAL_EXE, {"verify", c.file, "--json"});
    const nlohmann::json report = nlohmann::json::parse(v.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << v.out << v.err;
    EXPECT_EQ(report["files"][0]["state"], "trusted") << c.binding << ": " << v.out;
  }
}

TEST_F(SealFromScript, HelperFailuresFailTheSave) {
  const fs::path fake = dir_ / "fake.sh";
  write("save.js", "//!INPUT: IN\n//!OUTPUT: OUT\nconst i = Engine.loadImage('IN'); i.save(OUT, {seal: true});\n");
  const struct {
    std::optional<std::string> helper_body;  // nothing: QUIBA_SEAL set empty
    std::string error;
  } cases[] = {
      {std::nullopt,
       "quiba-seal nicht gefunden \u2014 es geh\u00f6rt zu ZUD Quendra / Tavrelon und liegt neben quiba-run."
      " Gesucht: nirgends, denn QUIBA_SEAL ist leer gesetzt."},
      {"echo '{\"error\":\"Kein Schl\u00fcssel\"}'; exit 1", "Kein Schl\u00fcssel"},
      {"echo 'kaputt' >&2; exit 2", "kaputt"},
      {"exit 4", "quiba-seal ist ohne Antwort beendet (Exit-Status 4)"},
  };
  for (const auto& c : cases) {
    std::string seal;
    if (c.helper_body) {
      std::ofstream(fake) << "#!/bin/sh\n" << *c.helper_body << "\n";
      fs::permissions(fake, fs::perms::owner_all);
      seal = fake.string();
    }
    const ProcessResult r = run(QUIBA_RUN_EXE, {"save.js", "--IN=in.jpg", "--OUT=out.jpg"}, seal);
    EXPECT_EQ(r.exit_code, 1) << c.error;
    EXPECT_NE(r.err.find("error: eval failed: " + c.error + "\n"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "out.jpg")) << c.error;
  }
}

}  // namespace

#endif
