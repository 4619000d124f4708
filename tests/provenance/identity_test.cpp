#include "provenance/register/identity.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/base64.h"
#include "common/quiet_fork.h"
#include "common/run_exe.h"
#include "common/scoped_env.h"
#include "child.h"
#include "test_identity.h"

namespace reg = provenance::reg;
namespace fs = std::filesystem;

namespace {

using provenance_test::kSeedHex;
using provenance_test::seed_from_hex;

// RFC 8032, test 1.
constexpr char kPublicHex[] = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

using quiba_test::ScopedEnv;

}  // namespace

TEST(Identity, DerivesTheRfc8032KeyTrimsTheOwnerAndWritesTheFile) {
  const reg::Identity id(" \tAnna Beispiel\u3000 ", seed_from_hex(kSeedHex));
  EXPECT_EQ(id.owner(), "Anna Beispiel");
  EXPECT_EQ(id.public_key_bytes(), seed_from_hex(kPublicHex));
  EXPECT_EQ(id.public_key().size(), 44u);

  const reg::IdentityFile f = id.to_file("2026-01-02T03:04:05+01:00");
  EXPECT_EQ(f.owner, "Anna Beispiel");
  const std::string text = reg::identity_file_text(f);
  EXPECT_EQ(text, "{\n  \"owner\": \"Anna Beispiel\",\n  \"seed\": \"" + f.seed + "\",\n  \"key\": \"" + f.key +
                      "\",\n  \"created\": \"2026-01-02T03:04:05+01:00\"\n}");
  const auto back = reg::parse_identity_file(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->seed, f.seed);
  ASSERT_TRUE(reg::Identity::from_file(*back).ok());
}

TEST(Identity, EscapesLikeTheProvenanceFiles) {
  reg::IdentityFile f{"a\"b\\c\b\t\n\f\r\x01\x7f\xC3\xA4", "s", "k", "c"};
  const std::string text = reg::identity_file_text(f);
  EXPECT_NE(text.find(R"("a\"b\\c\b\t\n\f\r\u0001)" "\x7f\xC3\xA4\""), std::string::npos) << text;
  const auto back = reg::parse_identity_file(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->owner, f.owner);
}

TEST(Identity, FingerprintIsOverTheBase64Text) {
  const reg::Identity id("A", seed_from_hex(kSeedHex));
  const std::string fp = id.fingerprint();
  ASSERT_EQ(fp.size(), 19u);
  for (std::size_t i = 0; i < fp.size(); ++i) {
    if (i % 5 == 4) {
      EXPECT_EQ(fp[i], '-');
    } else {
      EXPECT_TRUE((fp[i] >= '0' && fp[i] <= '9') || (fp[i] >= 'A' && fp[i] <= 'F')) << fp;
    }
  }
  const auto& raw = id.public_key_bytes();
  EXPECT_NE(fp, reg::key_fingerprint(std::string(raw.begin(), raw.end())));
  EXPECT_EQ(fp, reg::key_fingerprint(id.public_key()));
  // SHA-256("abc") begins ba7816bf8f01cfea.
  EXPECT_EQ(reg::key_fingerprint("abc"), "BA78-16BF-8F01-CFEA");
}

TEST(Identity, ReadsTheFileForms) {
  const auto reordered = reg::parse_identity_file(
      " {\"created\":\"c\", \"extra\": {\"x\": [1]}, \"key\":\"k\",\"seed\":\"s\",\"owner\":\"o\"} \n");
  ASSERT_TRUE(reordered.ok()) << reordered.error();
  EXPECT_EQ(reordered->owner, "o");
  EXPECT_EQ(reordered->created, "c");
  const auto array = reg::parse_identity_file("[\"o\",\"s\",\"k\",\"c\"]");
  ASSERT_TRUE(array.ok()) << array.error();
  EXPECT_EQ(array->key, "k");

  const struct {
    const char* text;
    const char* error;
  } refused[] = {
      {"{\"owner\":\"o\",\"seed\":\"s\",\"key\":\"k\"}", "missing field `created` at line 1 column 34"},
      {"{\"owner\":\"o\",\"owner\":\"p\"}", "duplicate field `owner` at line 1 column 20"},
      {"[\"o\",\"s\",\"k\"]", "invalid length 3, expected struct IdentityFile with 4 elements at line 1 column 13"},
      {"\"o\"", "invalid type: string \"o\", expected struct IdentityFile at line 1 column 3"},
      {"{\"owner\":1,\"seed\":\"s\",\"key\":\"k\",\"created\":\"c\"}",
       "invalid type: integer `1`, expected a string at line 1 column 10"},
  };
  for (const auto& c : refused) {
    const auto r = reg::parse_identity_file(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(Identity, FromFileChecksSeedAndKey) {
  const reg::IdentityFile good = reg::Identity("o", seed_from_hex(kSeedHex)).to_file("c");
  std::string unpadded = good.seed;
  unpadded.pop_back();
  std::string wrong_key = good.key;
  wrong_key[3] = wrong_key[3] == 'A' ? 'B' : 'A';
  const std::vector<uint8_t> b31(31, 7), b33(33, 7);
  const struct {
    std::string seed, key;
    std::string error_start;
  } cases[] = {
      {unpadded, good.key, "Schlüsseldatei nicht lesbar: "},
      {quiba::base64::encode(b31), good.key, "Schlüsseldatei: Seed hat nicht 32 Bytes"},
      {quiba::base64::encode(b33), good.key, "Schlüsseldatei: Seed hat nicht 32 Bytes"},
      {good.seed, wrong_key, "Schlüsseldatei: öffentlicher Schlüssel passt nicht zum Seed"},
  };
  for (const auto& c : cases) {
    reg::IdentityFile f = good;
    f.seed = c.seed;
    f.key = c.key;
    const auto r = reg::Identity::from_file(f);
    ASSERT_FALSE(r.ok()) << c.seed;
    EXPECT_EQ(r.error().substr(0, c.error_start.size()), c.error_start) << r.error();
  }
}

TEST(Identity, FileStoreLoadsSavesOnceAndNeverOverwrites) {
  const fs::path dir = quiba_test::fresh_test_dir("quiba_identity");
  const reg::FileStore store{dir / "provenance"};
  ScopedEnv no_var("QUIBA_KEY_FILE", "");  // empty counts as unset

  const auto none = store.load_identity();
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(fs::exists(dir / "provenance"));

  const reg::IdentityFile f = reg::Identity("Anna", seed_from_hex(kSeedHex)).to_file("c");
  ASSERT_TRUE(store.save_identity(f).ok());
  const fs::path key = dir / "provenance" / "key.json";
  struct stat st {};
  ASSERT_EQ(stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string before = quiba_test::slurp(key);
  // Nothing but the key file is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "provenance"), fs::directory_iterator()), 1);

  const reg::IdentityFile other = reg::Identity("Bob", seed_from_hex(kPublicHex)).to_file("d");
  const auto again = store.save_identity(other);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), key.string() + " gibt es schon — ein Schlüssel wird nie überschrieben");
  EXPECT_EQ(quiba_test::slurp(key), before);

  const auto loaded = store.load_identity();
  ASSERT_TRUE(loaded.ok() && loaded->has_value());
  EXPECT_EQ((*loaded)->owner, "Anna");

  // A broken file is reported with the key.json prefix, also via the variable.
  std::ofstream(dir / "other.json") << "{\"owner\":\"o\"}";
  ScopedEnv var("QUIBA_KEY_FILE", (dir / "other.json").c_str());
  const auto broken = store.load_identity();
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "key.json: missing field `seed` at line 1 column 13");
  fs::remove_all(dir);
}

// A key file write that fails half way (here: the file-size limit) leaves no
// key.json behind, so a later save still works.
TEST(Identity, FailedKeyWriteLeavesNothingThatBlocksTheNextSave) {
  const fs::path dir = quiba_test::fresh_test_dir("quiba_identity_fail");
  const reg::FileStore store{dir / "provenance"};
  ScopedEnv no_var("QUIBA_KEY_FILE", nullptr);
  const reg::IdentityFile f = reg::Identity("Anna", seed_from_hex(kSeedHex)).to_file("c");
  const pid_t pid = quiba_test::fork_when_quiet();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{20, 20};
    ::setrlimit(RLIMIT_FSIZE, &small);
    ::_exit(store.save_identity(f).ok() ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_TRUE(fs::is_empty(dir / "provenance"));
  EXPECT_TRUE(store.save_identity(f).ok());
  fs::remove_all(dir);
}

// A save killed while it writes (here by the file-size limit's signal) leaves
// its temporary behind, with part of the private key in it: owner-only, under
// a name that neither the process id nor anything else predicts. The next
// save removes every temporary of the key file, old-style ones and links
// planted under the same prefix included (the link, not what it names), and
// the folder it made is owner-only.
TEST(Identity, TemporariesOfAnInterruptedSaveAreOwnerOnlyAndGoNextTime) {
  const fs::path dir = quiba_test::fresh_test_dir("quiba_identity_tmp");
  const reg::FileStore store{dir / "provenance"};
  ScopedEnv no_var("QUIBA_KEY_FILE", nullptr);
  const reg::IdentityFile f = reg::Identity("Anna", seed_from_hex(kSeedHex)).to_file("c");
  const auto interrupted_save = [&] {
    return provenance_test::in_child([&] {
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      std::signal(SIGXFSZ, SIG_DFL);
      const rlimit small{60, 60};
      ::setrlimit(RLIMIT_FSIZE, &small);
      (void)store.save_identity(f);
      return 0;
    });
  };
  // The one file the folder holds, checked as a leftover temporary.
  const auto leftover = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(store.dir)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names.size(), 1u);
    if (names.size() != 1) return std::string();
    const std::string& name = names[0];
    EXPECT_EQ(name.rfind(".key.json.part-", 0), 0u) << name;
    const std::string tail = name.substr(std::min<size_t>(15, name.size()));
    EXPECT_GE(tail.size(), 10u) << name;
    EXPECT_NE(tail.find_first_not_of("0123456789"), std::string::npos) << name;
    struct stat st {};
    EXPECT_EQ(::lstat((store.dir / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
    EXPECT_EQ(st.st_size, 60);
    return name;
  };
  EXPECT_EQ(interrupted_save(), 128 + SIGXFSZ);
  const std::string first = leftover();
  struct stat st {};
  ASSERT_EQ(::stat(store.dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The next save, interrupted too, took the first one away.
  EXPECT_EQ(interrupted_save(), 128 + SIGXFSZ);
  const std::string second = leftover();
  EXPECT_NE(first, second);

  std::ofstream(dir / "victim") << "keep";
  ASSERT_EQ(::symlink((dir / "victim").c_str(), (store.dir / ".key.json.part-planted").c_str()), 0);
  std::ofstream(store.dir / ".key.json.part-4242") << "old";
  std::ofstream(store.dir / "other.json") << "stays";
  ASSERT_TRUE(store.save_identity(f).ok());
  std::vector<std::string> now;
  for (const auto& e : fs::directory_iterator(store.dir)) now.push_back(e.path().filename().string());
  std::sort(now.begin(), now.end());
  EXPECT_EQ(now, (std::vector<std::string>{"key.json", "other.json"}));
  EXPECT_EQ(quiba_test::slurp(dir / "victim"), "keep");
  EXPECT_EQ(quiba_test::slurp(store.dir / "key.json"), reg::identity_file_text(f));

  // A refused save (the key is there) cleans up as well.
  std::ofstream(store.dir / ".key.json.part-late") << "x";
  EXPECT_FALSE(store.save_identity(f).ok());
  EXPECT_FALSE(fs::exists(store.dir / ".key.json.part-late"));
  fs::remove_all(dir);
}

// A key file that cannot be made is named in the error, not the temporary.
TEST(Identity, AKeyFileThatCannotBeMadeIsNamedInTheError) {
  const fs::path dir = quiba_test::fresh_test_dir("quiba_identity_name");
  const reg::FileStore store{dir / "provenance"};
  const fs::path key = dir / "missing" / "key.json";
  ScopedEnv var("QUIBA_KEY_FILE", key.c_str());
  const auto r = store.save_identity(reg::Identity("Anna", seed_from_hex(kSeedHex)).to_file("c"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), key.string() + ": No such file or directory");
  EXPECT_TRUE(fs::is_empty(store.dir));
  fs::remove_all(dir);
}

// A key file is a small text. A pipe (which would hold the reader until a
// writer comes), a device (which never ends), a folder and a file larger than
// the limit (a sparse one costs nothing to make) are refused before anything
// is read, with a message that names the file; a file of exactly the limit
// is still read. A key whose text would pass the limit is never written.
TEST(Identity, KeyFilesThatAreNotSmallRegularFilesAreRefusedAtOnce) {
  const fs::path dir = quiba_test::fresh_test_dir("quiba_identity_kinds");
  const reg::FileStore store{dir / "provenance"};
  fs::create_directories(store.dir);
  const reg::IdentityFile f = reg::Identity("Anna", seed_from_hex(kSeedHex)).to_file("c");
  const std::string text = reg::identity_file_text(f);
  const fs::path fifo = dir / "key.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, dir / "link-to-fifo");
  std::ofstream(dir / "huge.json") << text;
  fs::resize_file(dir / "huge.json", std::uintmax_t(10) << 30);
  // Padded with white space to the limit and one byte past it.
  std::ofstream(dir / "full.json") << text << std::string(reg::kMaxKeyFileBytes - text.size(), ' ');
  std::ofstream(dir / "over.json") << text << std::string(reg::kMaxKeyFileBytes - text.size() + 1, ' ');
  const std::string not_regular = " ist keine gewöhnliche Datei — eine Schlüsseldatei ist eine kleine Textdatei";
  const std::string too_large = " ist größer als 16384 Bytes — eine Schlüsseldatei ist klein";
  const struct {
    fs::path path;
    std::string error;  // empty: read
  } cases[] = {
      {fifo, "key.json: " + fifo.string() + not_regular},
      {dir / "link-to-fifo", "key.json: " + (dir / "link-to-fifo").string() + not_regular},
      {"/dev/zero", "key.json: /dev/zero" + not_regular},
      {dir, "key.json: " + dir.string() + not_regular},
      {dir / "huge.json", "key.json: " + (dir / "huge.json").string() + too_large},
      {dir / "over.json", "key.json: " + (dir / "over.json").string() + too_large},
      {dir / "full.json", ""},
  };
  for (const auto& c : cases) {
    ScopedEnv var("QUIBA_KEY_FILE", c.path.c_str());
    const auto r = store.load_identity();
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok() && r->has_value()) << c.path << ": " << r.error();
      EXPECT_EQ((*r)->seed, f.seed);
    } else {
      ASSERT_FALSE(r.ok()) << c.path;
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // The same at the default place.
  ScopedEnv no_var("QUIBA_KEY_FILE", nullptr);
  ASSERT_EQ(::mkfifo((store.dir / "key.json").c_str(), 0600), 0);
  const auto at_home = store.load_identity();
  ASSERT_FALSE(at_home.ok());
  EXPECT_EQ(at_home.error(), "key.json: " + (store.dir / "key.json").string() + not_regular);
  fs::remove(store.dir / "key.json");

  const reg::IdentityFile long_name = reg::Identity(std::string(reg::kMaxKeyFileBytes, 'a'), seed_from_hex(kSeedHex))
                                          .to_file("c");
  const auto refused = store.save_identity(long_name);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), (store.dir / "key.json").string() +
                                 ": eine Schlüsseldatei hat höchstens 16384 Bytes — der Name ist zu lang");
  EXPECT_TRUE(fs::is_empty(store.dir));
  fs::remove_all(dir);
}
