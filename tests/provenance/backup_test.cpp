// Identity backups: the text layout, reading back, every refusal of a bad or
// foreign text, and restoring into a provenance folder without losing what
// the device holds. Each open derives a 64 MiB key, so one backup made once
// serves most cases.
#include "provenance/backup/backup.h"

#include <argon2.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "base/base64.h"
#include "common/doc_text.h"
#include "common/run_exe.h"
#include "provenance/register/identity.h"
#include "provenance/register/record.h"
#include "child.h"
#include "test_identity.h"

namespace backup = provenance::backup;
namespace reg = provenance::reg;
namespace fs = std::filesystem;
using provenance_test::fixed_identity;

namespace {

// strlen counts the bytes of this UTF-8 text, sixteen of them, so a key derived here differs from
// one over the eight characters in any other encoding.
constexpr char kPassword[] = "\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4";  // eight "ä"

// Fills every byte with start plus its index, wrapping modulo 256, so random_bytes(1) gives 1, 2,
// 3, … and a different start gives a different salt and nonce.
std::array<uint8_t, backup::kRandomBytes> random_bytes(uint8_t start) {
  std::array<uint8_t, backup::kRandomBytes> r{};
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(start + i);
  return r;
}

// The compact identity file of the fixed test identity under the given owner; the expected results
// compare against this text byte for byte.
std::string identity_text(const char* owner = "Anna") {
  return reg::identity_file_compact(fixed_identity(owner).to_file("2026-01-01T00:00:00+01:00"));
}

// The tests rely on the same title giving the same line on every call, so two calls with one title
// make a duplicate entry with one signature.
std::string record_line(const std::string& title) {
  return fixed_identity().sign(title, "2026-01-01T00:00:00+00:00", 7, 10, 20).line();
}

// Replaces only the first occurrence; a missing pattern fails the current test and leaves the text
// unchanged, so the case built from it fails visibly instead of testing the untouched backup.
std::string replace(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string slurp(const fs::path& p) { return quiba_test::slurp(p); }
// Binary mode keeps "\r\n" and other bytes exactly as given.
void spit(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
// Masks off the file type bits so 0600 compares directly.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// The backup the cases share: register lines of every kind, a registry, a
// seal state and a file under a name that is never restored.
const backup::Files& shared_files() {
  // Static, so the map is built once; key.json is the name a restore must not write, and the
  // register mixes two Alpha lines (one ending in CRLF), a blank line, non-JSON, a line without
  // sig and a line with only a sig field.
  static const backup::Files files = {
      {"key.json", "{}"},
      {"register.jsonl", record_line("Alpha") + "\n\nnot json\n{\"title\":\"no sig\"}\n{\"sig\":\"looks like one\"}\n" +
                             record_line("Alpha") + "\r\n" + record_line("Beta") + "\n"},
      {"registry.json", "{\"fingerprint\":\"F1\",\"sent\":{\"a\":true,\"b\":false}}"},
      {"seal.json", "{\"state\":\"backup\"}"},
  };
  return files;
}

const std::string& shared_backup() {
  // The lambda runs once, so the expensive 64 MiB key derivation happens once for all cases; on
  // failure it records the error and yields an empty text, so later opens fail instead of the run
  // crashing.
  static const std::string text = [] {
    auto r = backup::create(identity_text(), shared_files(), kPassword, "2026-02-03T04:05:06+01:00", random_bytes(1));
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : std::string();
  }();
  return text;
}

TEST(IdentityBackup, TextLayoutAndRoundTrip) {
  const std::string& text = shared_backup();
  // regex_match must cover the whole text, which pins two-space indentation, the key order and the
  // absence of a trailing newline; 22 base64 characters plus "==" encode 16 salt bytes and 32
  // characters without padding encode the 24 nonce bytes.
  const std::regex layout(
      "\\{\n  \"format\": \"zud-quendra-backup\",\n  \"v\": 1,\n  \"kdf\": \\{\n    \"alg\": \"argon2id\",\n"
      "    \"m\": 65536,\n    \"t\": 3,\n    \"p\": 1,\n    \"salt\": \"[A-Za-z0-9+/]{22}==\"\n  \\},\n"
      "  \"nonce\": \"[A-Za-z0-9+/]{32}\",\n  \"data\": \"[A-Za-z0-9+/]+=*\"\n\\}");
  EXPECT_TRUE(std::regex_match(text, layout)) << text;
  // Bytes 0-15 of the random input are the salt.
  EXPECT_NE(text.find("\"salt\": \"AQIDBAUGBwgJCgsMDQ4PEA==\""), std::string::npos);

  // The identity text, the creation time and the files map all come back equal to what create
  // received.
  const auto opened = backup::open(text, kPassword);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened->identity, identity_text());
  EXPECT_EQ(opened->created, "2026-02-03T04:05:06+01:00");
  EXPECT_EQ(opened->files, shared_files());
}

// Only the salt is set, so the other five values come from the Kdf defaults and must equal what
// create writes; the salt goes in as its base64 text, not decoded.
TEST(IdentityBackup, AssociatedDataBindsTheHeader) {
  backup::Kdf kdf;
  kdf.salt = "c2FsdA==";
  EXPECT_EQ(backup::header_aad(kdf), "zud-quendra-backup\n1\nargon2id\n65536\n3\n1\nc2FsdA==");
}

// Another program reads a backup with nothing but an Argon2 and an AEAD
// library, following the recipe that docs/scripting.md gives.
TEST(IdentityBackup, AnotherProgramReadsItAsTheDocsDescribe) {
  // Each doc_says must hold or the test stops, so the docs and the independent decryption below
  // cannot drift apart without a failure.
  const char* kDocs = "docs/scripting.md";
  ASSERT_TRUE(quiba_test::doc_says(kDocs, "Key: Argon2id, version 0x13, over the password's UTF-8 bytes with the "
                                          "decoded `salt`, `m` KiB of memory (65536, 64 MiB), `t` passes (3) and `p` "
                                          "lanes (1), 32 bytes out"));
  ASSERT_TRUE(quiba_test::doc_says(kDocs, "Cipher: XChaCha20-Poly1305 (the IETF construction with a 24-byte nonce, "
                                          "libsodium's `crypto_aead_xchacha20poly1305_ietf`) under that key and the "
                                          "decoded `nonce`; `data` is the ciphertext followed by the 16-byte Poly1305 "
                                          "tag."));
  ASSERT_TRUE(quiba_test::doc_says(kDocs, "Associated data: the UTF-8 text of seven lines joined by single line feeds, "
                                          "with none at the end: `zud-quendra-backup`, `1`, the `alg` text, `m`, `t` "
                                          "and `p` in decimal, and the `salt` text exactly as written"));
  ASSERT_TRUE(quiba_test::doc_says(kDocs, "Plaintext: compact JSON `{\"v\":1,\"created\":…,\"identity\":{\"owner\":…,"
                                          "\"seed\":…,\"key\":…,\"created\":…},\"files\":{…}}`"));
  const nlohmann::json env = nlohmann::json::parse(shared_backup());
  const nlohmann::json& kdf = env.at("kdf");
  ASSERT_EQ(kdf.at("alg"), "argon2id");
  const auto salt = quiba::base64::decode(kdf.at("salt").get<std::string>());
  const auto nonce = quiba::base64::decode(env.at("nonce").get<std::string>());
  const auto data = quiba::base64::decode(env.at("data").get<std::string>());
  ASSERT_TRUE(salt.ok() && nonce.ok() && data.ok());
  // XChaCha20-Poly1305 takes a 24-byte nonce; a shorter one would make the library read past the
  // buffer.
  ASSERT_EQ(nonce->size(), 24u);
  std::array<uint8_t, 32> key{};
  // The argument order is t, m, p; the reference library's argon2id_hash_raw uses version 0x13,
  // the one the docs name.
  ASSERT_EQ(argon2id_hash_raw(kdf.at("t").get<uint32_t>(), kdf.at("m").get<uint32_t>(), kdf.at("p").get<uint32_t>(),
                              kPassword, std::strlen(kPassword), salt->data(), salt->size(), key.data(), key.size()),
            ARGON2_OK);
  // Rebuilt from the parsed header, not copied from header_aad, so a change in either the writer
  // or the docs breaks this match.
  const std::string aad = "zud-quendra-backup\n1\n" + kdf.at("alg").get<std::string>() + "\n" +
                          std::to_string(kdf.at("m").get<uint32_t>()) + "\n" +
                          std::to_string(kdf.at("t").get<uint32_t>()) + "\n" +
                          std::to_string(kdf.at("p").get<uint32_t>()) + "\n" + kdf.at("salt").get<std::string>();
  // The ciphertext carries the 16-byte tag at its end, so the plaintext is exactly 16 bytes
  // shorter and a shorter data field cannot be valid.
  ASSERT_GE(data->size(), 16u);
  std::string plain(data->size() - 16, '\0');
  unsigned long long plain_len = 0;
  // Returns 0 only if key, nonce and associated data all match, which also proves the header text
  // is authenticated.
  ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(
                reinterpret_cast<unsigned char*>(plain.data()), &plain_len, nullptr, data->data(), data->size(),
                reinterpret_cast<const unsigned char*>(aad.data()), aad.size(), nonce->data(), key.data()),
            0);
  // The identity text sits in the plaintext exactly as given and the files are serialized as
  // nlohmann's compact dump.
  EXPECT_EQ(plain, "{\"v\":1,\"created\":\"2026-02-03T04:05:06+01:00\",\"identity\":" + identity_text() +
                       ",\"files\":" + nlohmann::json(shared_files()).dump() + "}");
}

TEST(IdentityBackup, CreateRefusals) {
  const auto r = random_bytes(1);
  // Seven characters fall one short of the minimum; "12345678" elsewhere is just long enough.
  const auto short_pw = backup::create(identity_text(), {}, "1234567", "now", r);
  ASSERT_FALSE(short_pw.ok());
  EXPECT_EQ(short_pw.error(), "Das Passwort braucht mindestens 8 Zeichen.");
  const auto bad_identity = backup::create("{\"owner\":\"A\"}", {}, "12345678", "now", r);
  ASSERT_FALSE(bad_identity.ok());
  // rfind with position 0 checks only the prefix, so the parser's further wording may change.
  EXPECT_EQ(bad_identity.error().rfind("Schlüssel: missing field `seed`", 0), 0u) << bad_identity.error();
}

TEST(IdentityBackup, OpenRefusesBadOrForeignTexts) {
  const std::string& good = shared_backup();
  const std::string wrong = "Passwort falsch oder Datei beschädigt.";
  const std::string newer = "Das ist keine Quendra-Sicherung (oder eine neuere Fassung).";
  const std::string not_backup = "Das ist keine Quendra-Sicherung.";
  const std::string bounds = "Sicherung mit ungültigen Parametern.";
  // Runs from the nonce key through the comma to the newline after it, so replacing it with an
  // empty text removes the whole field and leaves valid JSON.
  const std::string nonce_line =
      good.substr(good.find("  \"nonce\""), good.find(",\n  \"data\"") - good.find("  \"nonce\"") + 2);
  const struct {
    const char* name;
    std::string text;
    std::string password;
    std::string expected;
  } cases[] = {
      {"other password", good, "ääääääää?", wrong},
      {"memory changed", replace(good, "\"m\": 65536", "\"m\": 65537"), kPassword, wrong},
      {"salt replaced", replace(good, "AQIDBAUGBwgJCgsMDQ4PEA==", "EA8ODQwLCgkIBwYFBAMCAQ=="), kPassword, wrong},
      {"nonce of 12 bytes", replace(good, nonce_line, "  \"nonce\": \"AAAAAAAAAAAAAAAA\",\n"), kPassword, wrong},
      {"nonce not base64", replace(good, nonce_line, "  \"nonce\": \"!!\",\n"), kPassword, wrong},
      {"version 2", replace(good, "\"v\": 1", "\"v\": 2"), kPassword, newer},
      {"other format", replace(good, "zud-quendra-backup", "zud-other-backup"), kPassword, newer},
      {"other algorithm", replace(good, "\"argon2id\"", "\"scrypt\""), kPassword, newer},
      {"not json", "backup?", kPassword, not_backup},
      {"no nonce", replace(good, nonce_line, ""), kPassword, not_backup},
      {"negative m", replace(good, "\"m\": 65536", "\"m\": -1"), kPassword, not_backup},
      {"m beyond 1 GiB", replace(good, "\"m\": 65536", "\"m\": 2097152"), kPassword, bounds},
      {"17 passes", replace(good, "\"t\": 3", "\"t\": 17"), kPassword, bounds},
      {"9 lanes", replace(good, "\"p\": 1", "\"p\": 9"), kPassword, bounds},
      {"m 4", replace(good, "\"m\": 65536", "\"m\": 4"), kPassword, "Argon2: memory cost is too small"},
      {"t 0", replace(good, "\"t\": 3", "\"t\": 0"), kPassword, "Argon2: time cost is too small"},
      {"p 0", replace(good, "\"p\": 1", "\"p\": 0"), kPassword, "Argon2: not enough threads"},
      {"short salt", replace(good, "AQIDBAUGBwgJCgsMDQ4PEA==", "AQID"), kPassword, "Argon2: salt is too short"},
  };
  // ASSERT stops at the first case that opens, since its error would be meaningless.
  for (const auto& c : cases) {
    const auto r = backup::open(c.text, c.password);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.expected) << c.name;
  }
  // An unknown key is ignored, and the password never shows in a message.
  const auto extra = backup::open(replace(good, "\"v\": 1,", "\"v\": 1,\n  \"comment\": \"mine\","), kPassword);
  EXPECT_TRUE(extra.ok()) << extra.error();
}

class BackupFolder : public ::testing::Test {
 protected:
  // Each test gets its own directory and removes it afterwards, so modes, pipes and leftover
  // temporary files never reach another test.
  void SetUp() override { root = quiba_test::fresh_test_dir("quiba_backup"); }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

TEST_F(BackupFolder, CreateFromDirTakesOnlyReadableCompanions) {
  fs::create_directories(root);
  spit(root / "register.jsonl", record_line("Alpha") + "\n");
  // The byte 0xFF never appears in valid UTF-8, so this registry cannot be carried and is left out
  // rather than failing the backup; other.txt is not a companion name and is left out too.
  spit(root / "registry.json", "{\"x\":\"\xff\"}");
  spit(root / "other.txt", "x");
  const auto text = backup::create_from_dir(identity_text(), root, "12345678", "now", random_bytes(9));
  ASSERT_TRUE(text.ok()) << text.error();
  const auto opened = backup::open(*text, "12345678");
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened->files, (backup::Files{{"register.jsonl", record_line("Alpha") + "\n"}}));
}

TEST_F(BackupFolder, RestoreOfAnotherIdentityTouchesNothing) {
  const fs::path folder = root / "provenance";
  const std::string other = reg::identity_file_compact(
      reg::Identity("Bob",
                    provenance_test::seed_from_hex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb"))
          .to_file("x"));
  // The current identity is Bob's, so the restore refuses before creating the folder.
  const auto r = backup::restore_into_dir(shared_backup(), kPassword, folder, other);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), std::string(backup::kOtherIdentity));
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(BackupFolder, RestoreIntoAnEmptyFolderThenAgain) {
  const fs::path folder = root / "provenance";
  // nullopt means the device has no identity yet; the folder does not exist and the restore
  // creates it.
  const auto first = backup::restore_into_dir(shared_backup(), kPassword, folder, std::nullopt);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->owner, "Anna");
  EXPECT_EQ(first->identity, identity_text());
  // Whole entries only, each signature once; the look-alike line stays out.
  const std::string expected = record_line("Alpha") + "\n" + record_line("Beta") + "\n";
  // Alpha counts once although it appears twice (once with CRLF), Beta once, and the blank,
  // non-JSON and incomplete lines are dropped.
  EXPECT_EQ(first->added, 2u);
  EXPECT_EQ(slurp(folder / "register.jsonl"), expected);
  EXPECT_EQ(mode_of(folder / "registry.json"), 0600u);
  EXPECT_EQ(mode_of(folder / "seal.json"), 0600u);
  EXPECT_EQ(slurp(folder / "seal.json"), "{\"state\":\"backup\"}");
  // key.json in the backup's files is never written; the identity travels separately, and the
  // temporary file of the owner-only writes is gone afterwards.
  EXPECT_FALSE(fs::exists(folder / "key.json"));
  EXPECT_FALSE(fs::exists(folder / "registry.restore.tmp"));

  // A current identity equal to the backup's is accepted, and a second restore adds nothing.
  const auto second = backup::restore_into_dir(shared_backup(), kPassword, folder, identity_text("Anna"));
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->added, 0u);
  EXPECT_EQ(slurp(folder / "register.jsonl"), expected);
}

TEST_F(BackupFolder, RestoreKeepsWhatTheDeviceHolds) {
  const fs::path folder = root / "provenance";
  fs::create_directories(folder);
  // The device's own entry with Alpha's signature but another title wins.
  std::string device_alpha = record_line("Alpha");
  // The signature stays while the title changes, so the merge, keyed by signature, sees this
  // device line as already holding Alpha.
  device_alpha = replace(device_alpha, "\"title\":\"Alpha\"", "\"title\":\"Mine\"");
  spit(folder / "register.jsonl", "device junk\n" + device_alpha + "\n");
  spit(folder / "registry.json", "{\"fingerprint\":\"F1\",\"sent\":{\"c\":true},\"z\":[1,2]}");
  spit(folder / "seal.json", "{\"state\":\"device\"}");
  const auto r = backup::restore_into_dir(shared_backup(), kPassword, folder, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  // Only Beta is new; the device's junk line and its Alpha version stay first and in place.
  EXPECT_EQ(r->added, 1u);
  EXPECT_EQ(slurp(folder / "register.jsonl"), "device junk\n" + device_alpha + "\n" + record_line("Beta") + "\n");
  // The backup's true entry "a" joins the device's "c", the false "b" is not copied, the unknown
  // "z" survives and the result is rewritten pretty-printed with sorted keys.
  EXPECT_EQ(slurp(folder / "registry.json"),
            "{\n  \"fingerprint\": \"F1\",\n  \"sent\": {\n    \"a\": true,\n    \"c\": true\n  },\n  \"z\": [\n"
            "    1,\n    2\n  ]\n}");
  // An existing seal state on the device is not overwritten by the backup's.
  EXPECT_EQ(slurp(folder / "seal.json"), "{\"state\":\"device\"}");
}

// A pipe in the place of a companion file never holds a backup or a restore:
// a backup leaves it out as it leaves out what it cannot read, a restore that
// would merge into it stops with the reason.
TEST_F(BackupFolder, CompanionsThatAreNoRegularFilesNeverHoldIt) {
  const std::string& text = shared_backup();
  const fs::path folder = root / "provenance";
  fs::create_directories(folder);
  spit(folder / "register.jsonl", record_line("Alpha") + "\n");
  // Opening a FIFO for reading blocks until a writer appears, which is why both calls below run in
  // forked children.
  ASSERT_EQ(::mkfifo((folder / "registry.json").c_str(), 0600), 0);
  const int made = provenance_test::in_child([&] {
    ::alarm(20);  // a wait for a writer ends the child instead of the test
    const auto made = backup::create_from_dir(identity_text(), folder, "12345678", "now", random_bytes(9));
    if (!made.ok()) return 3;
    const auto opened = backup::open(*made, "12345678");
    // Exit codes 3 and 4 tell which step failed; a child ended by the alarm reports 128 plus
    // SIGALRM.
    return opened.ok() && opened->files == backup::Files{{"register.jsonl", record_line("Alpha") + "\n"}} ? 0 : 4;
  });
  EXPECT_EQ(made, 0);
  const int restored = provenance_test::in_child([&] {
    ::alarm(20);
    const auto r = backup::restore_into_dir(text, kPassword, folder, identity_text());
    // The identity matches, so the only reason to stop is the FIFO at the registry's place.
    return !r.ok() && r.error() == "not a regular file" ? 0 : 4;
  });
  EXPECT_EQ(restored, 0);
}

TEST(RegisterMerge, LinesBySignature) {
  const std::string a = record_line("A");
  const std::string b = record_line("B");
  const struct {
    const char* name;
    std::string device;
    std::string backup;
    std::string merged;
    uint64_t added;
  } cases[] = {
      {"both empty", "", "", "", 0},
      {"blank lines dropped, CRLF cut", "\n" + a + "\r\n\n", "  \n", a + "\n", 0},
      {"new entry appended", a + "\n", b + "\n", a + "\n" + b + "\n", 1},
      {"repeat in backup counted once", "", b + "\n" + b + "\n", b + "\n", 1},
      {"device non-JSON line kept", "x y\n", a, "x y\n" + a + "\n", 1},
      {"backup line without sig or not JSON skipped", "", "{\"a\":1}\nnope\n{\"sig\":\"s\"}\n", "", 0},
      {"every CR ending a line cut", "x\r\r\n" + a + "\r\r", b + "\r\r\r\n", "x\n" + a + "\n" + b + "\n", 1},
  };
  for (const auto& c : cases) {
    // Returns the merged text and how many backup entries were appended.
    const auto [merged, added] = backup::merge_register(c.device, c.backup);
    EXPECT_EQ(merged, c.merged) << c.name;
    EXPECT_EQ(added, c.added) << c.name;
    // Restoring the same backup again leaves the register as it is.
    const auto [again, added_again] = backup::merge_register(merged, c.backup);
    EXPECT_EQ(again, merged) << c.name;
    EXPECT_EQ(added_again, 0u) << c.name;
  }
}

TEST(RegistryMerge, SentEntries) {
  const std::string backup_sent = "{\"fingerprint\":\"F\",\"sent\":{\"a\":true,\"b\":false}}";
  const struct {
    const char* name;
    std::string device;
    std::string backup;
    // nullopt means nothing to write: no change, a fingerprint mismatch or an empty fingerprint,
    // an unparseable device file, a sent that is not an object, or a backup with no true entries.
    std::optional<std::string> merged;
  } cases[] = {
      {"adds true entries", "{\"fingerprint\":\"F\",\"sent\":{\"c\":true}}", backup_sent,
       "{\n  \"fingerprint\": \"F\",\n  \"sent\": {\n    \"a\": true,\n    \"c\": true\n  }\n}"},
      {"no sent yet", "{\"fingerprint\":\"F\"}", backup_sent,
       "{\n  \"fingerprint\": \"F\",\n  \"sent\": {\n    \"a\": true\n  }\n}"},
      {"false becomes true", "{\"fingerprint\":\"F\",\"sent\":{\"a\":false}}", backup_sent,
       "{\n  \"fingerprint\": \"F\",\n  \"sent\": {\n    \"a\": true\n  }\n}"},
      {"already there", "{\"fingerprint\":\"F\", \"sent\":{\"a\":true}}", backup_sent, std::nullopt},
      {"other fingerprint", "{\"fingerprint\":\"G\",\"sent\":{}}", backup_sent, std::nullopt},
      {"empty fingerprint", "{\"fingerprint\":\"\"}", "{\"fingerprint\":\"\",\"sent\":{\"a\":true}}", std::nullopt},
      {"device not JSON", "{", backup_sent, std::nullopt},
      {"device sent not an object", "{\"fingerprint\":\"F\",\"sent\":[]}", backup_sent, std::nullopt},
      {"backup sent empty", "{\"fingerprint\":\"F\"}", "{\"fingerprint\":\"F\",\"sent\":{}}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(backup::merge_sent(c.device, c.backup), c.merged) << c.name;
}

TEST_F(BackupFolder, OwnerOnlyWriteReplacesThroughATemporaryFile) {
  fs::create_directories(root);
  // The target starts with a wider mode and a longer leftover temporary file, to show that neither
  // survives.
  spit(root / "registry.json", "old");
  ::chmod((root / "registry.json").c_str(), 0644);
  spit(root / "registry.restore.tmp", "left over from before, longer than the new text");
  ::chmod((root / "registry.restore.tmp").c_str(), 0666);
  // Writes to a sibling named after the target's stem plus ".restore.tmp", then replaces the
  // target, so the result is exactly "new", mode 0600, with no temporary file left.
  ASSERT_TRUE(backup::write_owner_only(root / "registry.json", "new").ok());
  EXPECT_EQ(slurp(root / "registry.json"), "new");
  EXPECT_EQ(mode_of(root / "registry.json"), 0600u);
  EXPECT_FALSE(fs::exists(root / "registry.restore.tmp"));

  const auto failed = backup::write_owner_only(root / "missing" / "seal.json", "x");
  ASSERT_FALSE(failed.ok());
  // The error names the temporary path followed by the system's error text, since the temporary
  // file is what fails to open in a missing directory.
  EXPECT_EQ(failed.error(), (root / "missing" / "seal.restore.tmp").string() + ": No such file or directory");
}

}  // namespace
