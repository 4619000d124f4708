// The provenance natives and register functions, called as the engine calls them,
// over a scratch QUIBA_HOME.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>

#include "common/run_exe.h"
#include "common/sanitizer_pass.h"
#include "common/scoped_env.h"
#include "base/base64.h"
#include "js/io_gate.h"
#include "js/natives.h"
#include "ops/codecs/io.h"
#include "js/provenance_reg.h"
#include "provenance/backup/backup.h"
#include "provenance/mark/mark.h"
#include "provenance/mark_images.h"
#include "provenance/register/record.h"

namespace fs = std::filesystem;
using quiba::js::natives::ArgValue;

namespace {

// Dispatches the named native through the same row table the engine uses. std::get throws
// bad_variant_access if the row returns anything other than text, so only use this for
// text-returning natives.
std::string prov_call(std::string_view name, std::vector<ArgValue> args = {}) {
  const auto r = quiba::js::natives::call_row(name, std::move(args));
  return std::get<std::string>(r);
}

// Each test gets a fresh folder as QUIBA_HOME and an unset QUIBA_KEY_FILE, so the key and register
// resolve under root_ and never under the real home. The ScopedEnv members put both variables back
// when the fixture is destroyed.
class ProvenanceNatives : public ::testing::Test {
 protected:
  // Runs before the members' destructors, so the folder is removed while QUIBA_HOME still points
  // at it.
  void TearDown() override { fs::remove_all(root_); }

  // Declared before home_ because members initialise in declaration order and home_ reads root_.
  fs::path root_ = quiba_test::fresh_test_dir("quiba_prov_natives");
  quiba_test::ScopedEnv home_{"QUIBA_HOME", root_.c_str()};
  quiba_test::ScopedEnv key_{"QUIBA_KEY_FILE", nullptr};
};

// With QUIBA_HOME set, the store folder is its provenance subfolder. An empty QUIBA_HOME counts as
// unset and falls back to .quiba/provenance under HOME. The second expectation sees the changed
// variable, so the store is resolved again on every call.
TEST_F(ProvenanceNatives, FolderComesFromQuibaHomeElseHome) {
  const quiba_test::ScopedEnv home("HOME", "/somewhere");
  ASSERT_TRUE(js::provenance::reg::store().ok());
  EXPECT_EQ(js::provenance::reg::store()->dir, root_ / "provenance");
  const quiba_test::ScopedEnv empty("QUIBA_HOME", "");
  EXPECT_EQ(js::provenance::reg::store()->dir, fs::path("/somewhere/.quiba/provenance"));
}

// Before any init, identity is "null" and both proof natives refuse with the same no-key error. A
// name made only of spaces and tabs is refused as missing.
TEST_F(ProvenanceNatives, InitIdentityAndProofs) {
  EXPECT_EQ(prov_call("_provenanceIdentity"), "null");
  EXPECT_EQ(prov_call("_provenanceInit", {std::string(" \t ")}), "{\"error\":\"Name fehlt\"}");
  const std::string no_key =
      "{\"error\":\"Noch kein Schlüssel eingerichtet — einmal: Engine.provenance.init(\\\"Vorname Nachname\\\") "
      "in einem Skript\"}";
  EXPECT_EQ(prov_call("_provenanceKeyProof", {std::string("abc"), std::string("u1")}), no_key);
  EXPECT_EQ(prov_call("_provenancePkiProof", {std::string("abc")}), no_key);

  // Init trims the name, so the owner has no surrounding spaces. Its result is exactly what
  // identity returns afterwards, with members in sorted order: dir, fingerprint, owner, publicKey.
  const std::string made = prov_call("_provenanceInit", {std::string(" Anna ")});
  ASSERT_EQ(made.rfind("{\"dir\":\"" + (root_ / "provenance").string() + "\",\"fingerprint\":\"", 0), 0u) << made;
  EXPECT_NE(made.find("\",\"owner\":\"Anna\",\"publicKey\":\""), std::string::npos);
  EXPECT_EQ(prov_call("_provenanceIdentity"), made);
  // A second init keeps the existing key and answers with an error saying it already exists.
  EXPECT_NE(prov_call("_provenanceInit", {std::string("Anna")}).find(" gibt es schon"), std::string::npos);

  // Two proofs over the same challenge and id are byte-equal, so the signature is deterministic
  // for fixed input and a fixed key.
  const std::string proof = prov_call("_provenanceKeyProof", {std::string("abc"), std::string("u1")});
  EXPECT_EQ(proof, prov_call("_provenanceKeyProof", {std::string("abc"), std::string("u1")}));
  EXPECT_EQ(proof.rfind("{\"fingerprint\":\"", 0), 0u);
  EXPECT_NE(proof.find("\",\"publicKey\":\""), std::string::npos);
  EXPECT_NE(proof.find("\",\"signature\":\""), std::string::npos);
  // An empty challenge is refused before any signing. The PKI proof also refuses a challenge that
  // contains a newline.
  EXPECT_EQ(prov_call("_provenanceKeyProof", {std::string(""), std::string("")}), "{\"error\":\"challenge fehlt\"}");
  EXPECT_EQ(prov_call("_provenancePkiProof", {std::string("a\nb")}),
            "{\"error\":\"challenge enthält einen Zeilenumbruch\"}");
}

// On an empty register, history is an empty array and all three size counters are zero.
TEST_F(ProvenanceNatives, HistoryListsSizesAndCleans) {
  EXPECT_EQ(prov_call("_provenanceHistory"), "[]");
  EXPECT_EQ(prov_call("_provenanceHistorySize"), "{\"bytes\":0,\"entries\":0,\"thumbs\":0}");
  const provenance::reg::FileStore store{root_ / "provenance"};
  // The fixed seed makes the fingerprint and signatures reproducible. The records are appended
  // straight to the file store, bypassing the natives.
  const provenance::reg::Identity id("Anna", std::array<uint8_t, 32>{1});
  provenance::reg::Record first = id.sign("erstes", "2026-01-01T00:00:00+01:00", 1, 30, 20);
  first.thumb = "QUJD";
  const provenance::reg::Record second = id.sign("zweites", "2026-01-02T00:00:00+01:00", 2, 300, 200);
  ASSERT_TRUE(store.append(first).ok());
  ASSERT_TRUE(store.append(second).ok());

  const std::string fp = id.fingerprint();
  // Builds one expected history entry with its members in alphabetical order. The thumb member is
  // spliced between sig and title only for a record that has one.
  const auto entry = [&](const provenance::reg::Record& r, const std::string& thumb) {
    return "{\"created\":\"" + r.claim.created + "\",\"fingerprint\":\"" + fp +
           "\",\"height\":" + std::to_string(r.claim.height) + ",\"id\":\"" + provenance::reg::hex16(r.id()) +
           "\",\"owner\":\"Anna\",\"sig\":\"" + r.sig + "\"" + thumb + ",\"title\":\"" + r.claim.title +
           "\",\"width\":" + std::to_string(r.claim.width) + "}";
  };
  // History lists newest first: the second record appended comes before the first.
  EXPECT_EQ(prov_call("_provenanceHistory"), "[" + entry(second, "") + "," + entry(first, ",\"thumb\":\"QUJD\"") + "]");
  EXPECT_EQ(prov_call("_provenanceHistorySize"),
            "{\"bytes\":" + std::to_string(store.size()) + ",\"entries\":2,\"thumbs\":1}");

  // A clean with no id (an empty optional) drops thumbnails and reports the remaining size and the
  // bytes freed. A second clean finds nothing to drop and reports freed 0.
  const uint64_t before = store.size();
  const std::string freed = prov_call("_provenanceHistoryClean", {std::optional<std::string>()});
  EXPECT_EQ(freed,
            "{\"bytes\":" + std::to_string(store.size()) + ",\"freed\":" + std::to_string(before - store.size()) + "}");
  EXPECT_EQ(prov_call("_provenanceHistoryClean", {std::optional<std::string>()}),
            "{\"bytes\":" + std::to_string(store.size()) + ",\"freed\":0}");

  // The grouped lower-case form and sixteen upper-case digits name one entry.
  std::string grouped = provenance::reg::hex16(second.id());
  // Inserting at the highest offset first keeps the lower offsets valid, so sixteen digits become
  // four groups of four, e.g. 0123456789abcdef → 0123-4567-89ab-cdef.
  for (int at : {12, 8, 4}) grouped.insert(static_cast<size_t>(at), "-");
  std::string upper = provenance::reg::hex16(first.id());
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // After the second record is removed, what is left is the first record's line without its thumb
  // (cleaned earlier) plus one newline.
  provenance::reg::Record first_bare = first;
  first_bare.thumb.reset();
  const std::string left = "{\"bytes\":" + std::to_string(first_bare.line().size() + 1);
  // Spaces around the id are ignored. Removing the same id again reports removed false with the
  // size unchanged. A leading "+" with upper-case digits also names an entry, which empties the
  // register.
  EXPECT_EQ(prov_call("_provenanceHistoryClean", {std::optional<std::string>(" " + grouped + " ")}),
            left + ",\"removed\":true}");
  EXPECT_EQ(prov_call("_provenanceHistoryClean", {std::optional<std::string>(grouped)}), left + ",\"removed\":false}");
  EXPECT_NE(prov_call("_provenanceHistoryClean", {std::optional<std::string>("+" + upper)}).find("\"removed\":true"),
            std::string::npos);
  EXPECT_EQ(prov_call("_provenanceHistory"), "[]");
  // Non-hex text, an empty string, a lone separator or sign, seventeen digits and a 0x prefix all
  // give the same unreadable-id error.
  for (const char* bad : {"xyz", "", "-", "+", "11112222333344445", "0x12"}) {
    EXPECT_EQ(prov_call("_provenanceHistoryClean", {std::optional<std::string>(bad)}), "{\"error\":\"Kennung unlesbar\"}")
        << bad;
  }
}

// A number that names no registered image, negative ones included, is reported back in the error
// by its value.
TEST_F(ProvenanceNatives, ImageFunctionsNameAnUnknownHandle) {
  EXPECT_EQ(prov_call("_protect", {7.0, std::string("t"), 0.5}), "{\"error\":\"invalid image handle 7\"}");
  EXPECT_EQ(prov_call("_verify", {-1.0, std::string("[]")}), "{\"error\":\"invalid image handle -1\"}");
}

TEST_F(ProvenanceNatives, SharedServerRefusesTheRegisterWriters) {
  // The destructor resets the I/O policy to the default even when an ASSERT returns early, so no
  // later test runs sandboxed.
  struct Restore {
    ~Restore() { js::io_gate::set_policy({}); }
  } restore;
  js::io_gate::IoPolicy sandboxed;
  sandboxed.sandboxed = true;
  js::io_gate::set_policy(sandboxed);
  // Under a sandboxed policy, backup and restore refuse with a shared-server error naming the
  // call.
  EXPECT_EQ(prov_call("_provenanceBackup", {std::string("geheim123")}),
            "{\"error\":\"Engine.provenance.backup() is not available on a shared server.\"}");
  EXPECT_EQ(prov_call("_provenanceRestore", {std::string("x"), std::string("geheim123")}),
            "{\"error\":\"Engine.provenance.restore() is not available on a shared server.\"}");
  ::ops::RgbaFloatImage pixels(4, 4);
  js::JsImage image(pixels.data, 4, 4);
  // Protect on a sandboxed policy refuses before touching the store, which is why no provenance
  // folder exists afterwards.
  const auto r = js::provenance::reg::protect(image, "t", 0.5f);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "img.protect() is not available on a shared server — the register belongs to a person. Use "
            "img.mark(id) with an id from your own register.");
  EXPECT_FALSE(fs::exists(root_ / "provenance"));
}

// Backup checks for a key before it checks the password. Once a key exists, a password under eight
// characters is refused.
TEST_F(ProvenanceNatives, BackupWithoutAKeyOrWithAShortPassword) {
  const std::string no_key =
      "{\"error\":\"Noch kein Schlüssel eingerichtet — einmal: Engine.provenance.init(\\\"Vorname Nachname\\\") "
      "in einem Skript\"}";
  EXPECT_EQ(prov_call("_provenanceBackup", {std::string("geheim123")}), no_key);
  ASSERT_NE(prov_call("_provenanceInit", {std::string("Anna")}).find("\"owner\":\"Anna\""), std::string::npos);
  EXPECT_EQ(prov_call("_provenanceBackup", {std::string("kurz")}),
            "{\"error\":\"Das Passwort braucht mindestens 8 Zeichen.\"}");
}

// Lowers the file-size limit of this process for one scope: writes beyond it
// fail with "File too large", as on a full disk.
struct FileSizeLimit {
  // Saves the current limits so the destructor can restore them. SIGXFSZ is ignored so that an
  // over-limit write fails with EFBIG instead of killing the process. Only the soft limit is
  // lowered; an unprivileged process cannot raise a lowered hard limit again.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old);
    previous = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{bytes, old.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  // Undoes the setup in reverse order: first the limit, then the previous signal handler.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
  }
  rlimit old{};
  void (*previous)(int) = nullptr;
};

// Returns the permission bits, including setuid, setgid and sticky, or 0 when stat fails, so a
// missing file never matches 0644.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A protect that fails changes neither the register (its bytes and its mode)
// nor the photo, whatever the register holds: a member this version does not
// know, or a line it cannot read at all. A protect that works only appends.
TEST_F(ProvenanceNatives, FailedProtectLeavesRegisterAndPhotoAlone) {
  // Init creates the key and the folder that the register file is written into.
  ASSERT_NE(prov_call("_provenanceInit", {std::string("Anna")}).find("\"owner\":\"Anna\""), std::string::npos);
  const fs::path path = root_ / "provenance" / "register.jsonl";
  const provenance::reg::Identity other("Bob", std::array<uint8_t, 32>{1});
  // Signed by a second identity, so the line is not the key owner's own record. line() has no
  // trailing newline. extra replaces the final brace with an unknown member plus two closing
  // braces, then a newline.
  const std::string line = other.sign("alt", "2026-01-01T00:00:00+01:00", 1, 30, 20).line();
  const std::string extra = line.substr(0, line.size() - 1) + ",\"later\":{\"x\":1}}\n";
  const struct {
    const char* name;
    std::string text;
  } registers[] = {{"extra member", extra}, {"bad line", line + "\n{\"claim\":\n"}};

  // Big enough to take a mark; in the sanitizer pass just so.
  const uint32_t w = quiba_test::sanitizer_pass() ? 260 : 320, h = quiba_test::sanitizer_pass() ? 256 : 300;
  ::ops::RgbaFloatImage black(w, h);
  // Every fourth float is alpha; setting it to 1 makes the image opaque black rather than fully
  // transparent.
  for (size_t i = 3; i < black.data.size(); i += 4) black.data[i] = 1.0f;
  // None changes nothing. NoKey points the key file at a path that does not exist. FullDisk caps
  // file size at the register's current length.
  enum class Setup { None, NoKey, FullDisk };
  const struct {
    const char* name;
    ::ops::RgbaFloatImage image;
    Setup setup;
    std::string error;
  } cases[] = {
      {"too small", mark_test::photo(300, 200, 1), Setup::None,
       "mark: image too small — the short side needs at least 256 px"},
      {"black", black, Setup::None, std::string(provenance::mark::kWouldNotLast)},
      {"transparent", ::ops::RgbaFloatImage(w, h), Setup::None, std::string(provenance::mark::kWouldNotLast)},
      {"no key", mark_test::photo(w, h, 2), Setup::NoKey, std::string(js::provenance::reg::kNoKey)},
      {"register cannot grow", mark_test::photo(w, h, 3), Setup::FullDisk, "register.jsonl: File too large"},
  };
  // Every register content is tried with every failing case. The file is rewritten and re-chmoded
  // each round, so a change by one case cannot hide behind the next.
  for (const auto& r : registers) {
    for (const auto& c : cases) {
      { std::ofstream(path, std::ios::binary) << r.text; }
      ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
      js::JsImage image(c.image.data, c.image.width, c.image.height);
      // Assigned inside the inner scope so the key override and the size limit are lifted before
      // any check runs.
      quiba::Result<std::string> got = std::string();
      {
        const quiba_test::ScopedEnv key("QUIBA_KEY_FILE",
                                        c.setup == Setup::NoKey ? (root_ / "none.json").c_str() : nullptr);
        std::optional<FileSizeLimit> limit;
        // The cap equals the bytes already written, so rewriting the register's present content
        // fits but any append crosses the limit.
        if (c.setup == Setup::FullDisk) limit.emplace(r.text.size());
        got = js::provenance::reg::protect(image, "t", 0.5f);
      }
      const std::string where = std::string(r.name) + ", " + c.name;
      ASSERT_FALSE(got.ok()) << where;
      EXPECT_EQ(got.error(), c.error) << where;
      // The register's bytes and mode and the photo's pixels must all be exactly as they were
      // before the failed call.
      EXPECT_EQ(quiba_test::slurp(path), r.text) << where;
      EXPECT_EQ(mode_of(path), 0644u) << where;
      EXPECT_TRUE(image.data == c.image.data) << where;
    }
  }
  { std::ofstream(path, std::ios::binary) << extra; }
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  js::JsImage photo(mark_test::photo(w, h, 4).data, w, h);
  const auto done = js::provenance::reg::protect(photo, "neu", 0.5f);
  ASSERT_TRUE(done.ok()) << done.error();
  const std::string now = quiba_test::slurp(path);
  EXPECT_EQ(now.substr(0, extra.size()), extra);
  EXPECT_EQ(std::count(now.begin(), now.end(), '\n'), 2);
  EXPECT_EQ(mode_of(path), 0644u);
}

// A restore puts the key in place before the register that needs it. The
// state a restore killed between the register and the key once left behind
// (the register restored, no key, a temporary of the key save) is mended by
// the next restore; a restore stopped at the register (a folder stands where
// it goes) already leaves the key installed, so the device never takes a new
// one and never refuses its own backup; and a temporary an earlier kill left
// beside an installed key goes when a restore starts.
TEST_F(ProvenanceNatives, RestoreInstallsTheKeyBeforeTheFilesThatNeedIt) {
  namespace preg = ::provenance::reg;
  // A fixed seed and a random buffer filled with 3 make the identity and the backup text
  // reproducible.
  const preg::Identity id("Anna", std::array<uint8_t, 32>{7});
  const preg::IdentityFile key = id.to_file("2026-01-01T00:00:00+01:00");
  const std::string lines = id.sign("eins", "2026-01-01T00:00:00+01:00", 1, 30, 20).line() + "\n" +
                            id.sign("zwei", "2026-01-02T00:00:00+01:00", 2, 30, 20).line() + "\n";
  std::array<uint8_t, ::provenance::backup::kRandomBytes> random{};
  random.fill(3);
  const auto text = ::provenance::backup::create(preg::identity_file_compact(key), {{"register.jsonl", lines}},
                                                 "geheim123", "2026-01-03T00:00:00+01:00", random);
  ASSERT_TRUE(text.ok()) << text.error();
  const fs::path folder = root_ / "provenance";
  // A stray temporary of a key save; the restores below must remove it.
  const fs::path part = folder / ".key.json.part-4242-abcdefghij";
  // identity_json yields an object starting with "{". Dropping that brace lets an expected restore
  // result be built as an "added" count placed in front of the identity members.
  const std::string identity = js::provenance::reg::identity_json(id, folder).substr(1);
  const auto restore = [&] { return js::provenance::reg::restore(*text, "geheim123"); };

  // First scenario: the register is already in place, there is no key.json and a half-written
  // temporary is present. Restore installs the key, removes the temporary and adds 0 records,
  // because both are already there.
  fs::create_directories(folder);
  std::ofstream(folder / "register.jsonl") << lines;
  std::ofstream(part) << "{\n  \"owner\": \"Anna\",\n  \"seed\": \"";
  auto done = restore();
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(*done, "{\"added\":0," + identity);
  EXPECT_EQ(quiba_test::slurp(folder / "key.json"), preg::identity_file_text(key));
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(quiba_test::slurp(folder / "register.jsonl"), lines);

  // Second scenario: a folder at the register's path makes that write fail with EISDIR. The key is
  // already installed, and the identity native reports it.
  fs::remove_all(folder);
  fs::create_directories(folder / "register.jsonl");
  const auto stopped = restore();
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), std::strerror(EISDIR));
  EXPECT_EQ(quiba_test::slurp(folder / "key.json"), preg::identity_file_text(key));
  EXPECT_EQ(prov_call("_provenanceIdentity"), "{" + identity);
  // Third scenario: with the obstacle gone and a new temporary beside the installed key, restore
  // adds both records, removes the temporary and leaves key.json as it was.
  fs::remove(folder / "register.jsonl");
  std::ofstream(part) << "x";
  done = restore();
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(*done, "{\"added\":2," + identity);
  EXPECT_EQ(quiba_test::slurp(folder / "register.jsonl"), lines);
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(quiba_test::slurp(folder / "key.json"), preg::identity_file_text(key));
}

// The long edge becomes 256 both when shrinking and when enlarging. The short edge is rounded:
// 1000·256/1500 = 170.67 → 171, and 100×50 → 256×128. A 1 px side stays 1.
TEST(ProvenanceThumbnail, LongEdgeBecomes256) {
  const struct {
    uint32_t w, h, tw, th;
  } cases[] = {{1500, 1000, 256, 171}, {1, 1000, 1, 256}, {100, 50, 256, 128}, {256, 256, 256, 256}};
  for (const auto& c : cases) {
    const ::ops::RgbaFloatImage image(c.w, c.h);
    const auto text = js::provenance::reg::thumbnail(image);
    ASSERT_TRUE(text.ok()) << text.error();
    const auto bytes = quiba::base64::decode(*text);
    ASSERT_TRUE(bytes.ok());
    ASSERT_GE(bytes->size(), 2u);
    EXPECT_EQ((*bytes)[0], 0xFF);  // a JPEG
    EXPECT_EQ((*bytes)[1], 0xD8);
    // Decoding the JPEG bytes back is how the test reads the thumbnail's real dimensions.
    const auto decoded = ::ops::io::read_image_from_bytes(*bytes);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->width, c.tw) << c.w << "x" << c.h;
    EXPECT_EQ(decoded->height, c.th) << c.w << "x" << c.h;
  }
}

}  // namespace
