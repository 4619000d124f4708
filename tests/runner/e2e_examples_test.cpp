// The example scripts, run as scripts/example runs them: every quiba-run and
// quiba-seal line of that file, in order, in a scratch folder that holds the
// examples as examples/ and gets the results in out/. Each line must succeed
// and every out/ file it names must be there afterwards, not empty. And the
// README's first script, saved and run by its own commands on a folder of
// photos.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/loopback_server.h"
#include "common/run_exe.h"

#if defined(QUIBA_RUN_EXE) && defined(QUIBA_SEAL_EXE)

namespace fs = std::filesystem;

namespace {

// Shell words of one line: blanks separate, single quotes group.
std::vector<std::string> shell_words(const std::string& line) {
  std::vector<std::string> words;
  std::string cur;
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '\'') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (any) words.push_back(cur);
      cur.clear();
      any = false;
    } else {
      cur += c;
      any = true;
    }
  }
  if (any) words.push_back(cur);
  return words;
}

struct Step {
  std::string exe;
  std::vector<std::string> args;
  std::string line;
};

std::vector<Step> example_steps() {
  std::vector<Step> steps;
  std::ifstream in(fs::path(QUIBA_SOURCE_DIR) / "scripts" / "example");
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> w = shell_words(line);
    if (w.empty()) continue;
    const std::string exe = w[0] == "build/src/runner/quiba-run" ? QUIBA_RUN_EXE
                            : w[0] == "build/src/seal/quiba-seal" ? QUIBA_SEAL_EXE
                                                                  : "";
    if (exe.empty()) continue;
    steps.push_back({exe, std::vector<std::string>(w.begin() + 1, w.end()), line});
  }
  return steps;
}

TEST(Examples, EveryLineOfTheExampleScriptRunsAndWritesItsOutputs) {
  const fs::path dir = quiba_test::fresh_test_dir("quiba_e2e_examples");
  fs::create_directory_symlink(fs::path(QUIBA_SOURCE_DIR) / "examples", dir / "examples");
  fs::create_directories(dir / "out");
  std::vector<std::string> env = {"QUIBA_HOME=" + (dir / "out" / "quiba-home").string(),
                                  "HOME=" + (dir / "nohome").string(), std::string("QUIBA_SEAL=") + QUIBA_SEAL_EXE};
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);

  // The web server that scripts/example starts for the fetch example: one on
  // 127.0.0.1 that serves the files of examples/ by name.
  quiba_test::LoopbackServer server([](const quiba_test::HttpRequest& req, quiba_test::HttpConnection& c) {
    const fs::path file = fs::path(QUIBA_SOURCE_DIR) / "examples" / fs::path(req.target).filename();
    if (fs::is_regular_file(file)) c.respond(200, {}, quiba_test::slurp(file));
    else c.respond(404, {}, "");
  });
  const std::string served = "--URL=http://127.0.0.1:$port/";

  const std::vector<Step> steps = example_steps();
  ASSERT_GE(steps.size(), 20u) << "scripts/example lost its run lines";
  for (Step s : steps) {
    for (std::string& a : s.args)
      if (a.rfind(served, 0) == 0) a = "--URL=" + server.url("/" + a.substr(served.size()));
    const quiba_test::ProcessResult r = quiba_test::run_program(s.exe, s.args, dir, env);
    ASSERT_EQ(r.exit_code, 0) << s.line << "\n" << r.err;
    std::string stem;
    for (const std::string& a : s.args)
      if (a.rfind("--IN=", 0) == 0) stem = fs::path(a.substr(5)).stem().string();
    for (const std::string& a : s.args) {
      const size_t eq = a.find("=out/");
      if (a.rfind("--", 0) != 0 || eq == std::string::npos) continue;
      std::string out = a.substr(eq + 1);
      if (const size_t at = out.find("{stem}"); at != std::string::npos) out.replace(at, 6, stem);
      EXPECT_TRUE(fs::exists(dir / out) && fs::file_size(dir / out) > 0) << s.line << ": no " << out;
    }
  }
  // Every example script is run by at least one line.
  const fs::path examples = fs::path(QUIBA_SOURCE_DIR) / "examples";
  for (const auto& e : fs::recursive_directory_iterator(examples)) {
    if (e.path().extension() != ".js") continue;
    const std::string script = "examples/" + fs::relative(e.path(), examples).generic_string();
    bool run = false;
    for (const Step& s : steps)
      for (const std::string& a : s.args) run = run || a == script;
    EXPECT_TRUE(run) << script << " is not run by scripts/example";
  }
  fs::remove_all(dir);
}

// The code blocks of the README's section on a first script, in order.
std::vector<std::string> first_script_blocks() {
  std::ifstream in(fs::path(QUIBA_SOURCE_DIR) / "README.md");
  std::ostringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  const size_t from = text.find("## Your first script");
  const size_t to = text.find("\n## ", from + 1);
  const std::string section = text.substr(from, to - from);
  std::vector<std::string> blocks;
  static const std::regex kBlock("```\\w*\n([^`]*)```");
  for (std::sregex_iterator it(section.begin(), section.end(), kBlock), end; it != end; ++it) blocks.push_back((*it)[1]);
  return blocks;
}

TEST(Examples, TheReadmesFirstScriptBlursOnePhotoAndThenAFolder) {
  const std::vector<std::string> blocks = first_script_blocks();
  ASSERT_EQ(blocks.size(), 3u);
  const fs::path dir = quiba_test::fresh_test_dir("quiba_e2e_readme");
  std::ofstream(dir / "myblur.js") << blocks[0];
  const std::string noise = std::string(QUIBA_SOURCE_DIR) + "/examples/noise.js";
  for (const char* photo : {"holiday.jpg", "photos/a.jpg", "photos/b.jpg"}) {
    ASSERT_EQ(quiba_test::run_program(QUIBA_RUN_EXE, {noise, "--SIZE=48", std::string("--OUT=") + photo}, dir).exit_code, 0);
  }
  for (size_t b = 1; b < blocks.size(); ++b) {
    std::vector<std::string> w = shell_words(blocks[b].substr(0, blocks[b].find('\n')));
    ASSERT_FALSE(w.empty());
    ASSERT_EQ(w[0], "build/src/runner/quiba-run");
    const quiba_test::ProcessResult r =
        quiba_test::run_program(QUIBA_RUN_EXE, std::vector<std::string>(w.begin() + 1, w.end()), dir);
    ASSERT_EQ(r.exit_code, 0) << blocks[b] << r.err;
  }
  for (const char* out : {"out/holiday-blur.jpg", "out/a-blur.jpg", "out/b-blur.jpg"})
    EXPECT_TRUE(fs::exists(dir / out)) << out;
  fs::remove_all(dir);
}

}  // namespace

#endif
