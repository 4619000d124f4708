// quiba-run sets up the identity, reads it back and signs key proofs; the
// key file is checked on disk and the proof with libsodium.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "base/base64.h"
#include "common/run_exe.h"
#include "provenance/register/identity.h"

#ifdef QUIBA_RUN_EXE

namespace fs = std::filesystem;

namespace {

// Fixture that writes a script and runs it through quiba-run with QUIBA_HOME set to the test
// directory's home and HOME set to a separate path, so every key file the run creates or reads
// lies under home.
class ProvenanceScript : public quiba_test::QuibaRunTest {
 protected:
  // The script is written under name, and its path is the only argument to quiba-run. The run uses
  // dir_ as its working directory and the environment built by env().
  quiba_test::ProcessResult run_script(const std::string& name, const std::string& script,
                                       const std::vector<std::string>& more_env = {}) const {
    const std::string path = write(name, script);
    return quiba_test::run_program(QUIBA_RUN_EXE, {path}, dir_, env(more_env));
  }
  // QUIBA_HOME and HOME always come first. Extra entries such as QUIBA_KEY_FILE are appended after
  // them.
  std::vector<std::string> env(const std::vector<std::string>& more) const {
    std::vector<std::string> out = {"QUIBA_HOME=" + (dir_ / "home").string(), "HOME=" + (dir_ / "nohome").string()};
    out.insert(out.end(), more.begin(), more.end());
    return out;
  }
};

// The name is given with spaces around it, and the key file must show it as "Anna", so init trims
// it. identity() read back must print the same object as init returned. Two proofs over the same
// arguments must print "same", so signing is repeatable.
constexpr char kInit[] = R"(
const made = Engine.provenance.init(" Anna ");
const again = Engine.provenance.identity();
console.log(JSON.stringify(made));
console.log(JSON.stringify(again));
const p1 = Engine.provenance.keyProof("abc", "u1");
const p2 = Engine.provenance.keyProof("abc", "u1");
console.log(p1.signature === p2.signature ? "same" : "differs");
console.log("SIG " + p1.signature);
)";

TEST_F(ProvenanceScript, InitCreatesTheOwnerOnlyKeyFileOnceAndProofsVerify) {
  const auto r = run_script("init.js", kInit);
  ASSERT_EQ(r.exit_code, 0) << r.err << r.err;

  // init puts its key under QUIBA_HOME, in provenance/key.json.
  const fs::path key = dir_ / "home" / "provenance" / "key.json";
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  // Only the owner may read and write the file: 0600, with no group or other bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = quiba_test::slurp(key);
  // The layout is checked exactly: two-space indent and the key order owner, seed, key, created.
  // Seed and key are 32 bytes each, so 43 base64 characters and one '='. The timestamp has a
  // numeric offset. Group 1 captures the public key.
  const std::regex layout(
      "\\{\n  \"owner\": \"Anna\",\n  \"seed\": \"[A-Za-z0-9+/]{43}=\",\n  \"key\": \"([A-Za-z0-9+/]{43}=)\",\n"
      "  \"created\": \"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d\"\n\\}");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, layout)) << text;
  const std::string public_key = m[1];
  // Nothing else is left beside the key file.
  EXPECT_EQ(std::distance(fs::directory_iterator(key.parent_path()), fs::directory_iterator()), 1);

  // The expected identity object is built here from the captured public key. Its members are in
  // alphabetical order, and the seed is not among them.
  const std::string fingerprint = provenance::reg::key_fingerprint(public_key);
  const std::string identity = "{\"dir\":\"" + (dir_ / "home" / "provenance").string() + "\",\"fingerprint\":\"" +
                               fingerprint + "\",\"owner\":\"Anna\",\"publicKey\":\"" + public_key + "\"}";
  // The fingerprint is four groups of four upper-case hex digits, joined by '-'.
  EXPECT_TRUE(std::regex_match(fingerprint, std::regex("[0-9A-F]{4}(-[0-9A-F]{4}){3}")));
  const std::string sig_line = "SIG ";
  const auto at = r.err.find(sig_line);
  ASSERT_NE(at, std::string::npos) << r.err;
  // 88 characters is the base64 form of a 64-byte signature.
  const std::string signature = r.err.substr(at + sig_line.size(), 88);
  // console.log writes to stderr, so stderr must hold exactly two identity lines, "same" and the
  // SIG line.
  EXPECT_EQ(r.err, identity + "\n" + identity + "\nsame\nSIG " + signature + "\n");

  const auto sig = quiba::base64::decode(signature);
  const auto pk = quiba::base64::decode(public_key);
  ASSERT_TRUE(sig.ok() && pk.ok());
  ASSERT_EQ(sig->size(), 64u);
  // keyProof signs a fixed first line followed by its two arguments, each on its own line.
  // crypto_sign_verify_detached returns 0 only if the signature fits this message under the public
  // key.
  const std::string message = "zud-ledger key-proof v1\nabc\nu1";
  EXPECT_EQ(crypto_sign_verify_detached(sig->data(), reinterpret_cast<const unsigned char*>(message.data()),
                                        message.size(), pk->data()),
            0);

  // A second init is refused and leaves the key alone.
  const auto second = run_script("again.js", "Engine.provenance.init(\"Bob\");");
  // A second init exits with 1 and names the existing key file. The file stays byte-for-byte as
  // before.
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_NE(second.err.find(key.string() + " gibt es schon — ein Schlüssel wird nie überschrieben"), std::string::npos)
      << second.err;
  EXPECT_EQ(quiba_test::slurp(key), text);
}

TEST_F(ProvenanceScript, WithoutAKeyIdentityIsNullAndProofsNameTheSetUp) {
  // With no key, identity() is null, history() is empty, and both clean-up calls report zero
  // bytes. _provenanceInit with a blank name returns a JSON string with an error instead of
  // throwing. pkiProof and backup throw the set-up hint, and verifySeal on a missing file throws
  // its system error.
  const auto r = run_script("none.js", R"(
console.log(String(Engine.provenance.identity()));
console.log(JSON.stringify(Engine.provenance.history()));
console.log(JSON.stringify(Engine._provenanceInit("  ")));
console.log(JSON.stringify(Engine.provenance.historyStripThumbs()), JSON.stringify(Engine.provenance.historyRemove("A3F2-9C81-0BAD-F00D")));
for (const f of [() => Engine.provenance.pkiProof("c"), () => Engine.provenance.backup("x"),
                 () => Engine.provenance.verifySeal("a.jpg")]) {
  try { f(); } catch (e) { console.log(e.message); }
}
)");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err,
            "null\n[]\n\"{\\\"error\\\":\\\"Name fehlt\\\"}\"\n"
            "{\"bytes\":0,\"freed\":0} {\"bytes\":0,\"removed\":false}\n"
            "Noch kein Schlüssel eingerichtet — einmal: Engine.provenance.init(\"Vorname Nachname\") in einem "
            "Skript\n"
            "Noch kein Schlüssel eingerichtet — einmal: Engine.provenance.init(\"Vorname Nachname\") in einem "
            "Skript\n"
            "a.jpg: No such file or directory\n");
  // None of these calls may create QUIBA_HOME.
  EXPECT_FALSE(fs::exists(dir_ / "home"));
}

// A key file named by QUIBA_KEY_FILE that is a pipe, a device or a huge
// (sparse) file is refused at once by both programs that read it, naming
// the file: nothing waits for a writer or reads until memory runs out.
TEST_F(ProvenanceScript, KeyFilesThatAreNoSmallRegularFilesAreRefusedByBothPrograms) {
  const fs::path fifo = dir_ / "key.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  write("huge.json", "{");
  // The file grows to 10 GiB (10 << 30) without writing data. That is far beyond the 16384-byte
  // limit the expected message names.
  fs::resize_file(dir_ / "huge.json", std::uintmax_t(10) << 30);
  // Three bytes that begin like a JPEG, enough for the seal program to get as far as reading the
  // key.
  write("photo.jpg", std::string("\xFF\xD8\x00", 3));
  const std::string not_regular = " ist keine gewöhnliche Datei — eine Schlüsseldatei ist eine kleine Textdatei";
  const struct {
    std::string path, error;
  } cases[] = {
      {fifo.string(), "key.json: " + fifo.string() + not_regular},
      {"/dev/zero", "key.json: /dev/zero" + not_regular},
      {(dir_ / "huge.json").string(),
       "key.json: " + (dir_ / "huge.json").string() + " ist größer als 16384 Bytes — eine Schlüsseldatei ist klein"},
  };
  // Each bad key file is tried through quiba-run and then through the seal program, with the same
  // QUIBA_KEY_FILE. Both must report the identical message, prefixed with "key.json: ".
  for (const auto& c : cases) {
    const std::vector<std::string> key = {"QUIBA_KEY_FILE=" + c.path};
    // The error is caught and printed, so quiba-run itself exits with 0 and stderr holds only the
    // message.
    const auto run = run_script("identity.js", "try { Engine.provenance.identity(); } catch (e) { console.log(e.message); }",
                                key);
    EXPECT_EQ(run.exit_code, 0) << c.path;
    EXPECT_EQ(run.err, c.error + "\n");
    // The seal program fails with exit code 1 and prints the same message as a JSON object
    // {"error": ...} on stdout.
    const auto seal = quiba_test::run_program(QUIBA_SEAL_EXE, {"sign", "photo.jpg", "--in-place", "--json"}, dir_,
                                              env(key));
    EXPECT_EQ(seal.exit_code, 1) << c.path;
    EXPECT_EQ(seal.out, nlohmann::json({{"error", c.error}}).dump() + "\n");
  }
}

}  // namespace

#endif
