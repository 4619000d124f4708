// The seal bridge against stand-in helpers: small shell scripts that record
// their arguments and what they found in the temporary folder, and answer as
// the test tells them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/shortage.h"
#include "common/in_child.h"
#include "common/run_exe.h"
#include "common/scoped_env.h"
#include "js/natives.h"
#include "js/seal_bridge.h"

namespace fs = std::filesystem;

namespace {

// Copies each character of s into one byte, so short texts can stand for photo and original
// contents.
std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Reads the file's lines without their line breaks. A missing file gives an empty vector, because
// the first getline already fails.
std::vector<std::string> lines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Each test gets its own fixture object, so dir_ is new for every test and is removed in TearDown.
// The environment overrides in env_ stay in force until the fixture is destroyed.
class SealBridge : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(dir_); }

  // A helper script: records its arguments one a line in args.txt, then runs
  // `body` (with $2 the file it was given).
  fs::path helper(const std::string& body) {
    // Every helper is written to the same path, so a new helper replaces the one before. Each run
    // of it likewise rewrites args.txt.
    const fs::path p = dir_ / "helper.sh";
    // The script's first command writes each argument on its own line before `body` runs. args()
    // therefore sees them even when the body exits with an error or the shell kills itself.
    std::ofstream(p) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (dir_ / "args.txt").string() << "'\n" << body << "\n";
    // Gives the owner read, write and execute rights, so the bridge can start the script directly
    // through its shebang line.
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
  // Points QUIBA_SEAL at program for the rest of the test. A later call adds a newer override on
  // top of the earlier ones instead of removing them.
  void use(const fs::path& program) { env_.emplace_back(std::make_unique<quiba_test::ScopedEnv>("QUIBA_SEAL", program.c_str())); }
  // Arguments of the most recent helper run.
  std::vector<std::string> args() const { return lines(dir_ / "args.txt"); }
  // Contents of a file that a helper copied into the test folder.
  std::string seen(const char* name) const { return quiba_test::slurp(dir_ / name); }

  fs::path dir_ = quiba_test::fresh_test_dir("quiba_seal_bridge");
  std::vector<std::unique_ptr<quiba_test::ScopedEnv>> env_;
};

// Returns the error text, or "(no error)" when bytes came back. A failed comparison then shows
// that a success arrived where an error was wanted.
std::string error_of(const std::variant<std::vector<uint8_t>, std::string>& r) {
  const auto* e = std::get_if<std::string>(&r);
  return e ? *e : "(no error)";
}

// Checks the lookup order. A set QUIBA_SEAL is taken as it stands. When it is unset, the search
// falls back to quiba-seal in a PATH folder. When it is set but empty, nothing is found, and both
// seal_bytes and verify_bytes report that.
TEST_F(SealBridge, HelperIsFoundThroughQuibaSealOrPath) {
  {
    const quiba_test::ScopedEnv set("QUIBA_SEAL", "/no/such/helper");
    // The path does not exist, yet tool() returns it. A wrong setting only shows up when the
    // helper is started.
    EXPECT_EQ(js::seal::tool(), fs::path("/no/such/helper"));  // used unchecked
  }
  const quiba_test::ScopedEnv unset("QUIBA_SEAL", nullptr);
  fs::create_directories(dir_ / "bin");
  std::ofstream(dir_ / "bin" / "quiba-seal") << "#!/bin/sh\n";
  // A folder that does not exist comes first in PATH, so the lookup must skip it before finding
  // the script in bin.
  const std::string path = "/no/such/dir:" + (dir_ / "bin").string();
  const quiba_test::ScopedEnv on_path("PATH", path.c_str());
  EXPECT_EQ(js::seal::tool(), dir_ / "bin" / "quiba-seal");
  // This empty setting sits on top of the unset one above, and it stops the PATH search that just
  // succeeded.
  const quiba_test::ScopedEnv empty("QUIBA_SEAL", "");
  EXPECT_EQ(js::seal::tool(), std::nullopt);
  const std::string nowhere = " Gesucht: nirgends, denn QUIBA_SEAL ist leer gesetzt.";
  // Both calls end with the same explanation of where the lookup went. seal_bytes starts with the
  // kSealHelperNotFound constant, while verify_bytes starts with its own fixed text.
  EXPECT_EQ(error_of(js::seal::seal_bytes(bytes_of("x"), "jpg", {})),
            std::string(js::seal::kSealHelperNotFound) + nowhere);
  const auto v = js::seal::verify_bytes(bytes_of("x"));
  ASSERT_TRUE(std::holds_alternative<std::string>(v));
  EXPECT_EQ(std::get<std::string>(v), "quiba-seal nicht gefunden." + nowhere);
}

// A runner copied away from its helper says where it looked: beside itself,
// then on PATH.
TEST_F(SealBridge, AMissingHelperIsReportedWithWhereItWasLookedFor) {
  const quiba_test::ScopedEnv unset("QUIBA_SEAL", nullptr);
  const std::string path = "/no/such/dir:" + dir_.string();
  const quiba_test::ScopedEnv on_path("PATH", path.c_str());
  // The runner's own folder, read from /proc/self/exe. It must not hold a quiba-seal, or the
  // lookup would succeed there.
  const fs::path beside = fs::read_symlink("/proc/self/exe").parent_path() / "quiba-seal";
  ASSERT_FALSE(fs::exists(beside));
  // The expected message names the runner's folder first, then quotes the PATH value exactly as it
  // is set.
  const std::string where = " Gesucht: " + beside.string() + ", dann quiba-seal in den Ordnern von PATH (" + path +
                            "); QUIBA_SEAL=PFAD nennt es ausdr\u00fccklich.";
  EXPECT_EQ(error_of(js::seal::seal_bytes(bytes_of("x"), "jpg", {})),
            std::string(js::seal::kSealHelperNotFound) + where);
  const auto v = js::seal::verify_bytes(bytes_of("x"));
  ASSERT_TRUE(std::holds_alternative<std::string>(v));
  EXPECT_EQ(std::get<std::string>(v), "quiba-seal nicht gefunden." + where);
  // With PATH removed, the message says it is not set instead of listing folders.
  const quiba_test::ScopedEnv no_path("PATH", nullptr);
  EXPECT_NE(error_of(js::seal::seal_bytes(bytes_of("x"), "jpg", {})).find("PATH (nicht gesetzt)"), std::string::npos);
}

// seal_bytes writes the photo into a temporary folder and runs the helper on it with --in-place.
// It then returns the changed file, not the helper's standard output.
TEST_F(SealBridge, SignRunsInPlaceAndReturnsTheSignedFile) {
  // The helper keeps copies of the photo and the original it was given and
  // "signs" by appending to the photo.
  use(helper("cp \"$2\" '" + (dir_ / "photo.seen").string() + "'\n"
             "for a; do case \"$a\" in */original/*) cp \"$a\" '" + (dir_ / "original.seen").string() +
             "';; esac; done\n"
             "printf ' signed' >> \"$2\"\necho '{\"action\":\"sign\"}'"));
  js::seal::Opts opts;
  opts.title = "Lake";
  opts.source = "capture";
  opts.ai_training = "not-allowed";
  // Each option set here becomes a flag and value pair in the expected arguments.
  opts.id = "00112233aabbccdd";
  // An original named like the photo's file in the folder must not replace it.
  opts.original = js::seal::Original{"../out.jpg", bytes_of("ORIGINAL")};
  const auto r = js::seal::seal_bytes(bytes_of("PHOTO"), "jpg", opts);
  ASSERT_TRUE(std::holds_alternative<std::vector<uint8_t>>(r)) << error_of(r);
  // The helper appended " signed" to the file it was handed, and that file is what comes back.
  EXPECT_EQ(std::get<std::vector<uint8_t>>(r), bytes_of("PHOTO signed"));
  EXPECT_EQ(seen("photo.seen"), "PHOTO");
  EXPECT_EQ(seen("original.seen"), "ORIGINAL");

  const std::vector<std::string> a = args();
  // 14 arguments: sign, the file and --in-place (3), four option pairs (8), --original with its
  // path (2), and --json (1).
  ASSERT_EQ(a.size(), 14u);
  const fs::path tmp = fs::path(a[1]).parent_path();
  EXPECT_EQ(fs::path(a[1]).filename(), "out.jpg");
  // The temporary folder's name must begin with quiba-seal-, the process id and a dash. rfind at
  // position 0 checks only that prefix.
  EXPECT_EQ(tmp.filename().string().rfind("quiba-seal-" + std::to_string(::getpid()) + "-", 0), 0u) << tmp;
  const std::vector<std::string> want = {"sign", a[1], "--in-place", "--title", "Lake", "--source", "capture",
                                         "--ai-training", "not-allowed", "--id", "00112233aabbccdd", "--original",
                                         (tmp / "original" / "out.jpg").string(), "--json"};
  EXPECT_EQ(a, want);
  // The folder is removed before seal_bytes returns.
  EXPECT_FALSE(fs::exists(tmp)) << "the temporary folder outlived the call";

  // Only what is set is passed; a PNG is out.png; an empty original name
  // becomes "original".
  js::seal::Opts bare;
  // An original with an empty name; its file must still be passed, under the name "original".
  bare.original = js::seal::Original{"", bytes_of("O")};
  ASSERT_TRUE(std::holds_alternative<std::vector<uint8_t>>(js::seal::seal_bytes(bytes_of("P"), "png", bare)));
  const std::vector<std::string> b = args();
  // 8 arguments. --title is passed with an empty value even when unset, while source, ai-training
  // and id are left out.
  ASSERT_EQ(b.size(), 8u);
  EXPECT_EQ(fs::path(b[1]).filename(), "out.png");
  EXPECT_EQ((std::vector<std::string>{b[2], b[3], b[4], b[5], b[7]}),
            (std::vector<std::string>{"--in-place", "--title", "", "--original", "--json"}));
  EXPECT_EQ(fs::path(b[6]).filename(), "original");
}

TEST_F(SealBridge, TheTemporaryFolderIsPrivate) {
  // The helper writes the octal mode of the folder that holds its second argument, the photo.
  use(helper("stat -c %a \"$(dirname \"$2\")\" > '" + (dir_ / "mode").string() + "'\necho '{}'"));
  ASSERT_TRUE(std::holds_alternative<std::vector<uint8_t>>(js::seal::seal_bytes(bytes_of("P"), "jpg", {})));
  // 700: only the owner may read, write or enter the folder.
  EXPECT_EQ(seen("mode"), "700\n");
}

// A run that ends while the helper works on a photo (a shortage ends the
// process) takes the folder the photo was handed over in with it.
TEST_F(SealBridge, TheTemporaryFolderGoesWithAProcessThatEnds) {
  // This folder serves as TMPDIR inside the child, so anything left behind is easy to find.
  const fs::path tmp = dir_ / "tmp";
  fs::create_directories(tmp);
  const quiba_test::ChildEnd end = quiba_test::in_child([&] {
    ::setenv("TMPDIR", tmp.c_str(), 1);
    auto made = js::seal::tmp_dir();
    const auto* folder = std::get_if<js::seal::Tmp>(&made);
    // Exit status 2 marks a setup failure, which is kept apart from the status 1 expected from
    // end_process.
    if (!folder || ::mkdir((folder->path() / "original").c_str(), 0700) != 0) ::_exit(2);
    std::ofstream(folder->path() / "original" / "photo.jpg") << "P";
    std::ofstream(folder->path() / "out.jpg") << "P";
    // end_process does not return, so the Tmp's destructor never runs. The empty check below shows
    // the folder is removed some other way.
    quiba::shortage::end_process("out of memory");
  });
  ASSERT_TRUE(WIFEXITED(end.status)) << end.status;
  EXPECT_EQ(WEXITSTATUS(end.status), 1) << end.err;
  // Nothing of the temporary folder, its original/ subfolder or the copied files remains under
  // TMPDIR.
  EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(SealBridge, HelperFailuresBecomeTheErrorText) {
  const struct {
    const char* body;
    const char* error;
  } cases[] = {
      {"echo '{\"error\":\"Ziel angeben: -o ZIEL oder --in-place\"}'; exit 1", "Ziel angeben: -o ZIEL oder --in-place"},
      {"printf '\\n  Kaputt \\n\\n' >&2; exit 1", "Kaputt"},
      // Not JSON on standard output: standard error counts.
      {"echo 'half {'; echo 'Fehler im Helfer' >&2", "Fehler im Helfer"},
      // Nothing at all must not pass for a success.
      {"exit 3", "quiba-seal ist ohne Antwort beendet (Exit-Status 3)"},
      {"kill -9 $$", "quiba-seal ist ohne Antwort beendet (Signal 9)"},
  };
  // For every case, sealing and verifying both give the same text, and the temporary folder is
  // gone even after the failure.
  for (const auto& c : cases) {
    use(helper(c.body));
    EXPECT_EQ(error_of(js::seal::seal_bytes(bytes_of("P"), "jpg", {})), c.error) << c.body;
    const auto v = js::seal::verify_bytes(bytes_of("P"));
    ASSERT_TRUE(std::holds_alternative<std::string>(v)) << c.body;
    EXPECT_EQ(std::get<std::string>(v), c.error) << c.body;
    // The helper's second argument is the file it was handed, and its parent is the temporary
    // folder.
    EXPECT_FALSE(fs::exists(fs::path(args().at(1)).parent_path())) << c.body;
  }
  // A helper that cannot be started gives its path followed by the system's message.
  use(dir_ / "missing-helper");
  EXPECT_EQ(error_of(js::seal::seal_bytes(bytes_of("P"), "jpg", {})),
            (dir_ / "missing-helper").string() + ": No such file or directory");
}

TEST_F(SealBridge, AHungHelperIsStoppedAtTheLimit) {
  use(helper("sleep 30"));
  // run is called directly with a limit of 1 second, while the helper sleeps for 30.
  const auto r = js::seal::run(dir_ / "helper.sh", {"sign"}, 1);
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  EXPECT_EQ(std::get<std::string>(r), "quiba-seal hat nach 1 s nicht geantwortet und wurde abgebrochen");
}

TEST_F(SealBridge, VerifyGivesTheFirstReportWithoutItsPath) {
  const struct {
    const char* answer;
    const char* report;
  } cases[] = {
      {R"({"action":"verify","files":[]})", R"({"present":false,"state":"none"})"},
      {R"({"action":"verify"})", R"({"present":false,"state":"none"})"},
      {R"({"files":[null]})", R"({"present":false,"state":"none"})"},
      {R"({"files":[{"state":"valid","file":"/tmp/x/check","present":true},{"file":"b"}]})",
       R"({"present":true,"state":"valid"})"},
      {R"({"files":["odd"]})", R"("odd")"},
  };
  // An answer with no usable first entry gives present false and state none. A first object loses
  // its "file" key and keeps the rest, and later entries are ignored. A non-object first entry
  // comes back as it is.
  for (const auto& c : cases) {
    use(helper(std::string("echo '") + c.answer + "'"));
    const auto v = js::seal::verify_bytes(bytes_of("PHOTO"));
    ASSERT_TRUE(std::holds_alternative<nlohmann::json>(v)) << std::get<std::string>(v);
    EXPECT_EQ(std::get<nlohmann::json>(v).dump(), c.report) << c.answer;
  }
  // The arguments of the last run: verify, a file named check, and --json.
  const std::vector<std::string> a = args();
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0], "verify");
  EXPECT_EQ(fs::path(a[1]).filename(), "check");
  EXPECT_EQ(a[2], "--json");
}

TEST_F(SealBridge, VerifySealNativeChecksTheNamedFile) {
  // The helper's reply names its file as $2 and the file's text as content. Because "file" is
  // dropped, only the content is left to compare.
  use(helper("echo \"{\\\"files\\\":[{\\\"file\\\":\\\"$2\\\",\\\"content\\\":\\\"$(cat \"$2\")\\\"}]}\""));
  const fs::path file = dir_ / "IN";
  std::ofstream(file) << "from-file";
  const auto call = [](const std::string& key) {
    // Calls the native with one key and takes its string result.
    return std::get<std::string>(quiba::js::natives::call_row("_provenanceVerifySeal", {key}));
  };
  EXPECT_EQ(call(file.string()), R"({"content":"from-file"})");
  // A file that does not exist comes back as a JSON error holding the path and the system's
  // message.
  EXPECT_EQ(call((dir_ / "gone").string()), "{\"error\":\"" + (dir_ / "gone").string() + ": No such file or directory\"}");
}

}  // namespace
