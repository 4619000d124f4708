// A backup written by quiba-run under one home restores under another: the
// same identity, the register merged once, and refusals that leave the
// folder alone.
#include <gtest/gtest.h>

#include <fstream>

#include "common/run_exe.h"
#include "provenance/register/identity.h"
#include "provenance/register/record.h"
#include "test_identity.h"

#ifdef QUIBA_RUN_EXE

namespace fs = std::filesystem;

namespace {

// Each home is its own QUIBA_HOME below dir_, and HOME points at a separate nohome directory so
// nothing falls back to the real user's home.
class BackupScript : public quiba_test::QuibaRunTest {
 protected:
  quiba_test::ProcessResult run_in(const std::string& home, const std::string& name, const std::string& script) const {
    // Scripts of the same name overwrite each other; the program runs with dir_ as its working
    // directory, where relative names such as backup.txt resolve.
    const std::string path = write(name, script);
    const std::vector<std::string> env = {"QUIBA_HOME=" + (dir_ / home).string(), "HOME=" + (dir_ / "nohome").string()};
    return quiba_test::run_program(QUIBA_RUN_EXE, {path}, dir_, env);
  }
  // Every file below a home with its text, for "nothing changed" checks.
  std::map<std::string, std::string> files_of(const std::string& home) const {
    std::map<std::string, std::string> out;
    if (!fs::exists(dir_ / home)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / home)) {
      if (e.is_regular_file()) out[e.path().string()] = quiba_test::slurp(e.path());
    }
    return out;
  }
};

TEST_F(BackupScript, RestoresUnderAnotherHomeOnceAndRefusesForeignOrWrongInput) {
  // Home a: the fixed identity with two register entries.
  const provenance::reg::FileStore a{dir_ / "a" / "provenance"};
  ASSERT_TRUE(a.save_identity(provenance_test::fixed_identity().to_file("2026-01-01T00:00:00+00:00")).ok());
  for (const char* title : {"One", "Two"}) {
    ASSERT_TRUE(a.append(provenance_test::fixed_identity().sign(title, "2026-01-01T00:00:00+00:00", 1, 2, 3)).ok());
  }
  // Two backups of one identity must differ, which shows each call draws a fresh salt and nonce.
  const auto made = run_in("a", "backup.js", R"(
const t1 = Engine.provenance.backup("geheim123");
const t2 = Engine.provenance.backup("geheim123");
console.log(t1 === t2 ? "same" : "fresh salt and nonce");
console.log(t1);
)");
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const std::string first_line = "fresh salt and nonce\n";
  ASSERT_EQ(made.err.rfind(first_line, 0), 0u) << made.err;
  // console.log writes to stderr; the backup text is everything after the first log line, trailing
  // newline included.
  write("backup.txt", made.err.substr(first_line.size()));

  // The same correct password runs twice to show the second restore adds nothing, then a wrong one
  // is tried.
  const std::string restore = R"(
const text = Engine.readText("backup.txt");
for (const pw of ["geheim123", "geheim123", "falsch1234"]) {
  try {
    const r = Engine.provenance.restore(text, pw);
    console.log(r.added, r.fingerprint, r.owner, Object.keys(r).join(","));
  } catch (e) { console.log(e.message); }
}
)";
  const auto restored = run_in("b", "restore.js", restore);
  ASSERT_EQ(restored.exit_code, 0) << restored.err;
  const std::string fp = provenance_test::fixed_identity().fingerprint();
  // The result object's keys are pinned in this order, so adding or reordering a field breaks the
  // test.
  EXPECT_EQ(restored.err, "2 " + fp + " Anna added,dir,fingerprint,owner,publicKey\n0 " + fp +
                              " Anna added,dir,fingerprint,owner,publicKey\nPasswort falsch oder Datei beschädigt.\n");
  // Register and key file in home b must equal those of home a byte for byte.
  EXPECT_EQ(quiba_test::slurp(dir_ / "b" / "provenance" / "register.jsonl"), quiba_test::slurp(a.register_path()));
  EXPECT_EQ(quiba_test::slurp(dir_ / "b" / "provenance" / "key.json"), quiba_test::slurp(a.key_file_path()));

  // Home c holds another identity: refused, nothing there changes.
  const auto init = run_in("c", "init.js", "Engine.provenance.init('Bob');");
  ASSERT_EQ(init.exit_code, 0) << init.err;
  const auto before = files_of("c");
  const auto foreign = run_in("c", "restore.js", restore);
  EXPECT_EQ(foreign.exit_code, 0) << foreign.err;
  const std::string refusal =
      "Auf diesem Gerät gibt es schon eine andere Unterschrift. Die Sicherung gehört zu einer anderen Unterschrift "
      "und wird nicht darübergelegt.\n";
  // Both correct-password attempts are refused as another identity, while the wrong password still
  // fails at decryption, before any comparison.
  EXPECT_EQ(foreign.err, refusal + refusal + "Passwort falsch oder Datei beschädigt.\n");
  // No file in home c was added, removed or changed by the refused restores.
  EXPECT_EQ(files_of("c"), before);
}

}  // namespace

#endif
