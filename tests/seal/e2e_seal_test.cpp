// quiba-seal as a program: texts, output forms, exit status and files, with
// QUIBA_HOME pointing into a scratch folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <sstream>
#include <tuple>

#include <nlohmann/json.hpp>

#include "common/doc_text.h"
#include "common/run_exe.h"
#include "provenance/register/identity.h"
#include "seal/c2pa/container.h"
#include "seal/c2pa/jumbf.h"
#include "seal/c2pa/validate.h"
#include "fuzz/c2pa_check.h"
#include "dated_tsa.h"
#include "loopback_tsa.h"
#include "seal/sign.h"
#include "seal/state.h"
#include "test_pki.h"

#ifdef QUIBA_SEAL_EXE

namespace fs = std::filesystem;
using quiba_test::ProcessResult;

namespace {

const std::string kUsageText =
    "quiba-seal — C2PA-Siegel setzen und prüfen\n"
    "\n"
    "  quiba-seal sign FOTO (-o ZIEL | --in-place) [--title T] [--id KENNUNG] [--source capture|ai|digital] "
    "[--original DATEI]\n"
    "                  [--ai-training not-allowed|allowed|none] [--tsa off|public|URL] [--json]\n"
    "  quiba-seal settings [--enabled on|off] [--ai-training not-allowed|allowed|none] [--tsa off|public|URL]\n"
    "  quiba-seal inspect FOTO [--name NAME] [--fingerprint XXXX-…]   # Siegel im Original vor dem Schützen\n"
    "  quiba-seal verify FOTO… [--anchor CA.pem]… [--json]\n"
    "  quiba-seal ca\n"
    "  quiba-seal cert status | cert install --cert DATEI --chain DATEI --not-after ZEIT\n"
    "             [--identity-cert DATEI --identity-chain DATEI --identity-not-after ZEIT]\n"
    "\n"
    "Signiert wird mit dem Schlüssel aus ~/.quiba/provenance\n"
    "(einrichten: ZUD Quendra oder Engine.provenance.init(…) in einem Skript).";

const std::string kUsageJson =
    R"({"error":"quiba-seal — C2PA-Siegel setzen und prüfen\n\n  quiba-seal sign FOTO (-o ZIEL | --in-place) )"
    R"([--title T] [--id KENNUNG] [--source capture|ai|digital] [--original DATEI]\n                  )"
    R"([--ai-training not-allowed|allowed|none] [--tsa off|public|URL] [--json]\n  quiba-seal settings )"
    R"([--enabled on|off] [--ai-training not-allowed|allowed|none] [--tsa off|public|URL]\n  quiba-seal inspect )"
    R"(FOTO [--name NAME] [--fingerprint XXXX-…]   # Siegel im Original vor dem Schützen\n  quiba-seal verify )"
    R"(FOTO… [--anchor CA.pem]… [--json]\n  quiba-seal ca\n  quiba-seal cert status | cert install --cert DATEI )"
    R"(--chain DATEI --not-after ZEIT\n             [--identity-cert DATEI --identity-chain DATEI )"
    R"(--identity-not-after ZEIT]\n\nSigniert wird mit dem Schlüssel aus ~/.quiba/provenance\n(einrichten: ZUD )"
    R"(Quendra oder Engine.provenance.init(…) in einem Skript)."})"
    "\n";

const std::string kNoKey =
    "✗ Noch kein Schlüssel eingerichtet — einmal: Engine.provenance.init(\"Vorname Nachname\") in einem Skript\n";

std::optional<std::string> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const fs::path candidate = fs::path(std::string(rest.substr(0, colon))) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// The tools the seal checks use; scripts/setup installs all of them.
std::string tool(const std::string& name) {
  const auto path = find_on_path(name);
  EXPECT_TRUE(path.has_value()) << name << " is missing: run scripts/setup";
  return path.value_or("/bin/false");
}

// One tool run in `dir`; standard output, failing the test on a non-zero exit.
std::string tool_out(const std::string& name, const std::vector<std::string>& args, const fs::path& dir) {
  const ProcessResult r = quiba_test::run_program(tool(name), args, dir);
  EXPECT_EQ(r.exit_code, 0) << name << ": " << r.err << r.out;
  return r.out;
}

std::string flip_byte(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  return bytes;
}

// The reference validator's verdicts on files (media type, path), all read
// by one Node process, with `anchors` trusted for claim signers, identities
// and time-stamping authorities.
std::vector<nlohmann::json> reference_checks(const std::vector<std::pair<std::string, fs::path>>& files,
                                             const fs::path& anchors) {
  const fs::path pkg = fs::path(QUIBA_SOURCE_DIR) / ".cache" / "c2pa-validator" / "node_modules" / "@contentauth" / "c2pa-wasm";
  EXPECT_TRUE(fs::exists(pkg / "package.json")) << "the reference validator is missing: run scripts/setup";
  const fs::path script = fs::path(QUIBA_SOURCE_DIR) / "tests" / "seal" / "c2pa_check.mjs";
  std::vector<std::string> args = {script.string(), pkg.string(), anchors.string()};
  for (const auto& [mime, file] : files) args.insert(args.end(), {mime, file.string()});
  const std::string out = tool_out("node", args, anchors.parent_path());
  std::vector<nlohmann::json> verdicts;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) verdicts.push_back(nlohmann::json::parse(line, nullptr, false));
  EXPECT_EQ(verdicts.size(), files.size()) << out;
  verdicts.resize(files.size());
  return verdicts;
}

nlohmann::json reference_check(const std::string& mime, const fs::path& file, const fs::path& anchors) {
  return reference_checks({{mime, file}}, anchors).front();
}

bool has(const nlohmann::json& list, const std::string& code) {
  return list.is_array() && std::find(list.begin(), list.end(), code) != list.end();
}

class SealProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = quiba_test::fresh_test_dir("quiba_seal_e2e");
    prov_ = dir_ / "qhome" / "provenance";
  }
  void TearDown() override { fs::remove_all(dir_); }

  ProcessResult run(const std::vector<std::string>& args, const std::string& home = "qhome") const {
    return run_program(QUIBA_SEAL_EXE, args, home);
  }
  ProcessResult run_program(const std::string& exe, const std::vector<std::string>& args,
                            const std::string& home = "qhome", int limit = 0) const {
    // The whole environment: a scratch QUIBA_HOME, and a HOME that is not the real one.
    std::vector<std::string> env = {"QUIBA_HOME=" + (dir_ / home).string(), "HOME=" + (dir_ / "home").string()};
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    return quiba_test::run_program(exe, args, dir_, env, limit);
  }
  void write_key(const std::string& owner, uint8_t fill, const std::string& home = "qhome") const {
    const fs::path folder = dir_ / home / "provenance";
    ASSERT_TRUE(provenance::reg::FileStore{folder}.save_identity(seal_test::key_file(owner, fill)).ok());
  }
  std::string write(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return (dir_ / name).string();
  }
  // The state in seal.json of `home` (the key of seed 3 set up there) with
  // its local authority made again, with its stored key, for the time from
  // `ca_from` to `ca_to`, and a leaf it issued for the key from `leaf_from`
  // to `leaf_to`: an authority whose time is over, made by the test.
  seal::SealState ended_local_authority(time_t ca_from, time_t ca_to, time_t leaf_from, time_t leaf_to,
                                        const std::string& home) const {
    EXPECT_EQ(run({"ca"}, home).exit_code, 0);
    const fs::path folder = dir_ / home / "provenance";
    seal::SealState state = *seal::parse_state(quiba_test::slurp(folder / "seal.json"));
    const time_t now = std::time(nullptr);
    const auto days = [now](time_t t) { return static_cast<long>((t - now) / 86400); };
    state.ca_cert = seal_test::local_authority(state.ca_cert, state.ca_key, ca_from, ca_to);
    state.leaf_cert = seal_test::local_leaf(state.ca_cert, state.ca_key,
                                            provenance::reg::public_key_of_seed(seal_test::seed_of(3)),
                                            "Anna Beispiel", days(leaf_from), days(leaf_to));
    EXPECT_TRUE(seal::save_state(state, folder).ok());
    return state;
  }
  // A seal on the photo `in`, written to `out`, signed in this process with
  // the leaf and authority of `state` for the key of seed 3 and stamped by
  // the authority at `tsa_url` when one is given: one that quiba-seal would
  // not make today.
  void seal_in_process(const std::string& in, const std::string& out, const seal::SealState& state,
                       const std::string& tsa_url = "") const {
    const std::string photo = quiba_test::slurp(dir_ / in);
    seal::SignOptions o;
    o.title = out;
    o.mark_id = "00ff00ff00ff0009";
    o.settings.tsa_url = tsa_url;
    const auto sealed = seal::build_seal_pieces(photo, seal_test::key_file("Anna Beispiel", 3), state, o, {});
    ASSERT_TRUE(sealed.ok()) << sealed.error();
    write(out, sealed->bytes());
  }

  fs::path dir_, prov_;
};

}  // namespace

TEST_F(SealProgram, NoArgumentsPrintsAboutBlankLineAndUsage) {
  const ProcessResult r = run({});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  const std::string about_start =
      "quiba-seal — digitales Siegel (C2PA) für ZUD Quendra\n"
      "=========================================================\n"
      "\n"
      "Ein Hilfsprogramm von ZUD Quendra. Die App ruft es nach dem Schützen\n";
  const std::string about_end =
      "The seal (C2PA standard, \"Content Credentials\") names you as the author\n"
      "and reveals any change to the file. The invisible ID in the picture\n"
      "survives editing, the seal does not — they complement each other.\n"
      "\n"
      "On the command line it also checks other files:\n"
      "  quiba-seal verify PHOTO\n";
  ASSERT_EQ(r.out.substr(0, about_start.size()), about_start);
  const std::string tail = about_end + "\n" + kUsageText + "\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  const std::string about = r.out.substr(0, r.out.size() - kUsageText.size() - 2);
  EXPECT_EQ(std::count(about.begin(), about.end(), '\n'), 26);
  EXPECT_NE(about.find("\n---------------------------------------------------------\n"), std::string::npos);
  EXPECT_NE(about.find("„Content Credentials“"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "qhome"));
}

TEST_F(SealProgram, WrongCallsGiveTheUsageAsError) {
  const ProcessResult json_alone = run({"--json"});
  EXPECT_EQ(json_alone.exit_code, 1);
  EXPECT_EQ(json_alone.out, kUsageJson);
  EXPECT_EQ(json_alone.err, "");
  // Only the first --json is the switch; the second is then the command word.
  EXPECT_EQ(run({"--json", "--json"}).out, kUsageJson);
  EXPECT_EQ(run({"inspect", "x.gif", "--json", "--json"}).out, kUsageJson);

  for (const auto& args : std::vector<std::vector<std::string>>{
           {"Verify", "x"}, {"sign"}, {"inspect"}, {"verify"}, {"sign", "a", "b", "-o", "c"},
           {"sign", "a", "--in-place", "--in-place"}}) {
    const ProcessResult r = run(args);
    EXPECT_EQ(r.exit_code, 1) << args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "✗ " + kUsageText + "\n") << args[0];
  }
}

TEST_F(SealProgram, SettingsPrintAndWriteTheFile) {
  const ProcessResult r = run({"settings", "--ai-training", "allowed", "--tsa", "off"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "KI-Training: erlaubt · Zeitstempel: aus\n");
  EXPECT_EQ(quiba_test::slurp(prov_ / "seal-settings.json"),
            "{\n  \"enabled\": true,\n  \"aiTraining\": \"allowed\",\n  \"tsaUrl\": \"\"\n}");

  // Refusals leave the file as it is, also when another option was good.
  const struct {
    std::vector<std::string> args;
    const char* error;
  } refused[] = {
      {{"settings", "--enabled", "yes"}, "--enabled on|off"},
      {{"settings", "--ai-training", "none", "--tsa", "ftp://x"}, "--tsa off|public|URL"},
      {{"settings", "--ai-training", "Allowed"}, "--ai-training not-allowed|allowed|none"},
  };
  for (const auto& c : refused) {
    const ProcessResult bad = run(c.args);
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_EQ(bad.err, std::string("✗ ") + c.error + "\n");
  }
  EXPECT_EQ(quiba_test::slurp(prov_ / "seal-settings.json"),
            "{\n  \"enabled\": true,\n  \"aiTraining\": \"allowed\",\n  \"tsaUrl\": \"\"\n}");

  const ProcessResult json = run({"settings", "--enabled", "off", "--ai-training", "none", "--json", "--tsa", "http://127.0.0.1:9/"});
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_EQ(json.out, R"({"action":"settings","enabled":false,"aiTraining":"unspecified","tsaUrl":"http://127.0.0.1:9/"})" "\n");
  const ProcessResult plain = run({"settings", "ignored", "extra"});
  EXPECT_EQ(plain.out, "KI-Training: keine Angabe · Zeitstempel: http://127.0.0.1:9/\n");

  const ProcessResult pub = run({"settings", "--tsa", "public", "--ai-training", "not-allowed", "--json"});
  EXPECT_EQ(pub.out.rfind(R"({"action":"settings","enabled":false,"aiTraining":"notAllowed","tsaUrl":"http://)", 0), 0u)
      << pub.out;

  // Sealing switched off is stored and reported only: sign seals all the same.
  ASSERT_TRUE(quiba_test::doc_says("README.md", "`settings --enabled on|off` is stored in `seal-settings.json` and "
                                                "reported, nothing more: `sign` seals whatever it says."));
  write_key("Anna", 1);
  tool_out("convert", {"-size", "16x16", "xc:gray", "p.jpg"}, dir_);
  const ProcessResult sealed = run({"sign", "p.jpg", "-o", "s.jpg", "--tsa", "off", "--id", "1"});
  EXPECT_EQ(sealed.exit_code, 0) << sealed.err;
  EXPECT_EQ(nlohmann::json::parse(run({"verify", "s.jpg", "--json"}).out)["files"][0]["state"], "trusted");
}

TEST_F(SealProgram, CaPrintsTheSameSelfSignedEd25519CertificateEachTime) {
  // On a fresh provenance folder ca, cert and sign want a key first.
  ASSERT_TRUE(quiba_test::doc_says("README.md", "`ca`, `cert` and `sign` need the user's key: on a fresh provenance "
                                                "folder they exit with status 1 and \"Noch kein Schlüssel "
                                                "eingerichtet — …\""));
  tool_out("convert", {"-size", "16x16", "xc:gray", "p.jpg"}, dir_);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"ca"}, std::vector<std::string>{"cert", "status"},
                                               std::vector<std::string>{"sign", "p.jpg", "-o", "s.jpg", "--tsa", "off"}}) {
    const ProcessResult no_key = run(args);
    EXPECT_EQ(no_key.exit_code, 1) << args[0];
    EXPECT_EQ(no_key.err, kNoKey) << args[0];
  }

  write_key("Anna Beispiel", 1);
  const ProcessResult r = run({"ca"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(r.out.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
  ASSERT_TRUE(r.out.ends_with("-----END CERTIFICATE-----\n"));
  struct stat st {};
  ASSERT_EQ(::stat((prov_ / "seal.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const ProcessResult again = run({"ca", "--json"});
  EXPECT_EQ(again.exit_code, 0);
  nlohmann::ordered_json expected;
  expected["action"] = "ca";
  expected["pem"] = r.out;
  EXPECT_EQ(again.out, expected.dump() + "\n");
  EXPECT_EQ(again.out.find("PRIVATE"), std::string::npos);

  const auto openssl = find_on_path("openssl");
  if (!openssl) GTEST_SKIP() << "openssl is not installed";
  const std::string pem = write("ca.pem", r.out);
  const ProcessResult text = quiba_test::run_program(*openssl, {"x509", "-in", pem, "-noout", "-text"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  for (const char* expected :
       {"Version: 3 (0x2)", "Signature Algorithm: ED25519", "Public Key Algorithm: ED25519",
        "Issuer: CN = Anna Beispiel \\E2\\80\\94 Quendra, O = Anna Beispiel",
        "Subject: CN = Anna Beispiel \\E2\\80\\94 Quendra, O = Anna Beispiel", "X509v3 Key Usage: critical",
        "Digital Signature, Certificate Sign, CRL Sign", "X509v3 Subject Key Identifier:",
        "X509v3 Basic Constraints: critical", "CA:TRUE, pathlen:0"}) {
    EXPECT_NE(text.out.find(expected), std::string::npos) << expected << "\n" << text.out;
  }
  const ProcessResult verified = quiba_test::run_program(*openssl, {"verify", "-CAfile", pem, pem});
  EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
}

TEST_F(SealProgram, CertStatusWithoutAnInstalledCertificate) {
  EXPECT_EQ(run({"cert", "status"}).err, kNoKey);
  EXPECT_EQ(run({"cert", "nonsense"}).err, kNoKey);  // the key file is read first
  write_key("Anna", 1);
  const ProcessResult r = run({"cert", "status"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Orvel-Zertifikat: keins — Siegel mit eigener lokaler CA · ohne Namen (keine Einwilligung)\n");
  EXPECT_EQ(run({"cert", "status", "--json"}).out, "{\"state\":\"none\",\"action\":\"cert\"}\n");
  EXPECT_EQ(run({"cert", "nonsense"}).err, "✗ " + kUsageText + "\n");
  EXPECT_EQ(run({"cert"}).err, "✗ " + kUsageText + "\n");

  const struct {
    std::vector<std::string> args;
    std::string error;
  } install[] = {
      {{"cert", "install"}, "--cert fehlt"},
      {{"cert", "install", "--cert", "missing.pem", "--chain", "c.pem"}, "missing.pem: No such file or directory"},
      {{"cert", "install", "--cert", "c.pem", "--chain", "c.pem"}, "--not-after fehlt"},
      {{"cert", "install", "--cert", "c.pem", "--chain", "c.pem", "--not-after", "x", "--identity-cert", "c.pem"},
       "--identity-chain fehlt"},
      {{"cert", "install", "--cert", "c.pem", "--chain", "c.pem", "--not-after", "x", "--identity-cert"},
       "--identity-cert fehlt"},
      {{"cert", "install", "--cert", "c.pem", "--chain", "c.pem", "--not-after", "x"},
       "Zertifikat passt nicht zum Schlüssel, ist abgelaufen oder führt nicht zur Orvel-Root."},
  };
  write("c.pem", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  for (const auto& c : install) {
    const ProcessResult bad = run(c.args);
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_EQ(bad.err, "✗ " + c.error + "\n");
  }
}

// A pipe in the place of the helper's own files never holds it: the settings
// are not written through it, seal.json is refused with the reason where it
// would be replaced and is no state where it is only looked at.
TEST_F(SealProgram, OwnFilesThatAreNoRegularFilesNeverHoldIt) {
  write_key("Anna", 1);
  ASSERT_EQ(::mkfifo((prov_ / "seal-settings.json").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((prov_ / "seal.json").c_str(), 0600), 0);
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string out, err;
  } cases[] = {
      {{"settings", "--tsa", "off"}, 1, "", "✗ seal-settings.json: not a regular file\n"},
      {{"ca"}, 1, "", "✗ seal.json: not a regular file\n"},
      {{"cert", "status", "--json"}, 0, "{\"state\":\"none\",\"action\":\"cert\"}\n", ""},
  };
  for (const auto& c : cases) {
    const ProcessResult r = run_program(QUIBA_SEAL_EXE, c.args, "qhome", 60);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
}

TEST_F(SealProgram, VerifyReportsEachFile) {
  write("x.gif", "GIF89a\x01\x00\x01\x00");
  const ProcessResult r = run({"verify", "x.gif"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "x.gif: kein Siegel\n");

  const ProcessResult json = run({"verify", "x.gif", "--json", "missing.png"});
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_EQ(json.out,
            R"({"action":"verify","files":[{"present":false,"state":"none","file":"x.gif"},)"
            R"({"file":"missing.png","state":"error","message":"No such file or directory"}]})"
            "\n");
  // An unknown option is a path like any other.
  EXPECT_EQ(run({"verify", "--quiet"}).out, "--quiet: Fehler — No such file or directory\n");

  const ProcessResult anchor = run({"verify", "x.gif", "--anchor", "nope.pem"});
  EXPECT_EQ(anchor.exit_code, 1);
  EXPECT_EQ(anchor.err, "✗ nope.pem: No such file or directory\n");

  // A JPEG without a manifest store has no seal; a damaged file without one
  // (a TIFF cut off inside its header, a PNG cut short) is a damaged file,
  // not a broken seal.
  write("p.jpg", "\xFF\xD8\xFF\xD9");
  const ProcessResult jpeg = run({"verify", "p.jpg"});
  EXPECT_EQ(jpeg.exit_code, 0);
  EXPECT_EQ(jpeg.out, "p.jpg: kein Siegel\n");
  write("p.tif", std::string("II*\0", 4));
  EXPECT_EQ(run({"verify", "p.tif", "--json"}).out,
            R"({"action":"verify","files":[{"present":false,"state":"error","message":"TIFF: no header","file":"p.tif"}]})"
            "\n");
  tool_out("convert", {"-size", "40x30", "gradient:red-blue", "whole.png"}, dir_);
  const std::string png = quiba_test::slurp(dir_ / "whole.png");
  write("cut.png", png.substr(0, png.size() - 20));
  EXPECT_EQ(run({"verify", "cut.png"}).out, "cut.png: Fehler — PNG: chunk length past the end\n");

  const ProcessResult inspect = run({"inspect", "x.gif", "--name", "Anna"});
  EXPECT_EQ(inspect.exit_code, 0);
  EXPECT_EQ(inspect.out, R"({"present":false,"state":"none","action":"inspect"})" "\n");
}

TEST_F(SealProgram, SignReadsOptionsLeftToRightAndReportsSealingFailures) {
  write_key("Anna", 1);
  // Taken as JPEG by its first bytes, but too short to carry a seal.
  const std::string photo = write("p.jpg", std::string("\xFF\xD8\x00", 3));
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"sign", "p.jpg"}, "Ziel angeben: -o ZIEL oder --in-place"},
      {{"sign", "p.jpg", "-o", "out.jpg", "--in-place"}, "Ziel angeben: -o ZIEL oder --in-place"},
      {{"sign", "p.jpg", "--in-place", "--source", "film"}, "--source: \"film\" — erlaubt sind capture, ai, digital"},
      {{"sign", "p.jpg", "--in-place", "--tsa", "x"}, "--tsa off|public|URL"},
      {{"sign", "gone.jpg", "--in-place"}, "gone.jpg: No such file or directory"},
      {{"sign", "p.jpg", "--in-place", "--original", "gone.jpg"}, "gone.jpg: No such file or directory"},
      // A title that is literally "-o" stays the title; the output path is the later -o.
      {{"sign", "p.jpg", "--title", "-o", "-o", "out.jpg"}, "Siegeln: JPEG: marker segments run past the end"},
      {{"sign", "p.jpg", "--in-place", "--id", "00112233AABBCCDD", "--source", "ai"},
       "Siegeln: JPEG: marker segments run past the end"},
  };
  for (const auto& c : cases) {
    const ProcessResult r = run(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "✗ " + c.error + "\n") << c.args.back();
  }
  const ProcessResult json = run({"sign", "p.jpg", "--in-place", "--title", "T", "--json"});
  EXPECT_EQ(json.out, R"({"error":"Siegeln: JPEG: marker segments run past the end"})" "\n");
  EXPECT_EQ(quiba_test::slurp(photo), std::string("\xFF\xD8\x00", 3));
  EXPECT_FALSE(fs::exists(dir_ / "out.jpg"));
  EXPECT_FALSE(fs::exists(dir_ / "p.jpg.seal-tmp"));
  EXPECT_FALSE(fs::exists(prov_ / "seal-settings.json"));  // sign never writes the settings
}

// A little-endian TIFF whose one strip is said to start past the end of the
// file (its first directory's StripOffsets entry changed).
std::string strip_past_the_end(std::string tiff) {
  const auto u16 = [&](std::size_t at) { return uint32_t(uint8_t(tiff[at])) | uint32_t(uint8_t(tiff[at + 1])) << 8; };
  const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  EXPECT_EQ(tiff.substr(0, 4), std::string("II*\0", 4));
  const std::size_t ifd = u32(4);
  for (uint32_t i = 0; i < u16(ifd); ++i) {
    const std::size_t entry = ifd + 2 + 12 * std::size_t(i);
    if (u16(entry) != 273) continue;
    EXPECT_EQ(u32(entry + 4), 1u) << "one strip";
    const uint32_t past = static_cast<uint32_t>(tiff.size() + 1000);
    for (int b = 0; b < 4; ++b) tiff[entry + 8 + std::size_t(b)] = static_cast<char>((past >> (8 * b)) & 0xFF);
    return tiff;
  }
  ADD_FAILURE() << "no StripOffsets entry";
  return tiff;
}

// A photo whose container is damaged is refused with the reason: signing it
// would leave a seal that no reader can confirm. So is a photo whose image
// data cannot be decoded (a JPEG cut in half, a TIFF whose strip lies past
// the end), with the decoder's reason. Nothing is written.
TEST_F(SealProgram, SignRefusesDamagedPhotosRatherThanWriteASealThatDoesNotVerify) {
  ASSERT_TRUE(quiba_test::doc_says("README.md", "a photo whose container is damaged, or whose image data cannot be "
                                                "decoded (a JPEG cut short, a TIFF whose strips lie past the end of "
                                                "the file), is refused with the reason rather than sealed"));
  write_key("Anna", 1);
  tool_out("convert", {"-size", "40x30", "gradient:red-blue", "whole.png"}, dir_);
  const std::string png = quiba_test::slurp(dir_ / "whole.png");
  std::string bad_crc = png;
  bad_crc[29] = static_cast<char>(bad_crc[29] ^ 0x01);  // the IHDR chunk's CRC
  // A TIFF whose first directory is said to lie at offset 0, over the header.
  std::string tiff = std::string("II*\0", 4) + std::string(4, '\0');
  tiff += std::string(230000, '\0');
  tool_out("convert", {"-size", "320x240", "gradient:red-blue", "whole.jpg"}, dir_);
  const std::string jpeg = quiba_test::slurp(dir_ / "whole.jpg");
  tool_out("convert", {"-size", "64x48", "gradient:red-blue", "-compress", "none", "-endian", "LSB", "whole.tif"}, dir_);
  const struct {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      // An ftyp box whose size 0 means "to the end of the file".
      {"open.avif", std::string("\0\0\0\0ftypavif\0\0\0\0avifmif1", 24), "Siegeln: BMFF: ftyp runs to the end of the file"},
      {"zero.tif", tiff, "Siegeln: TIFF: no first directory"},
      {"cut.png", png.substr(0, png.size() - 20), "Siegeln: PNG: chunk length past the end"},
      {"crc.png", bad_crc, "Siegeln: PNG: chunk IHDR has a wrong CRC"},
      {"half.jpg", jpeg.substr(0, jpeg.size() / 2), "Bilddaten nicht lesbar: Premature end of JPEG file"},
      {"strip.tif", strip_past_the_end(quiba_test::slurp(dir_ / "whole.tif")),
       "Bilddaten nicht lesbar: TIFFFillStrip: Read error at scanline 4294967295; got 0 bytes, expected 8064"},
  };
  for (const auto& c : cases) {
    write(c.name, c.bytes);
    const ProcessResult r = run({"sign", c.name, "-o", std::string("s-") + c.name, "--tsa", "off", "--id", "1"});
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, std::string("✗ ") + c.error + "\n") << c.name;
    EXPECT_FALSE(fs::exists(dir_ / (std::string("s-") + c.name))) << c.name;
  }
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().find(".part-"), std::string::npos) << e.path();
  // An intact photo of a kind the thumbnail's decoders leave out (TIFF with
  // floating-point samples) is no damaged one: it is sealed, without a
  // thumbnail.
  tool_out("convert", {"-size", "64x48", "gradient:red-blue", "-define", "quantum:format=floating-point", "-depth",
                       "32", "-compress", "zip", "float.tif"},
           dir_);
  const ProcessResult f = run({"sign", "float.tif", "-o", "s-float.tif", "--tsa", "off", "--id", "1"});
  EXPECT_EQ(f.exit_code, 0) << f.err;
  EXPECT_EQ(nlohmann::json::parse(run({"verify", "s-float.tif", "--json"}).out)["files"][0]["state"], "trusted");
}

// A PNG whose EXIF (an eXIf chunk) comes before the image data keeps it
// readable for EXIF readers once sealed.
TEST_F(SealProgram, SealedPngKeepsItsExifReadable) {
  write_key("Anna", 1);
  tool_out("convert", {"-size", "40x30", "gradient:red-blue", "plain.png"}, dir_);
  const std::string png = quiba_test::slurp(dir_ / "plain.png");
  // Big-endian TIFF block: one IFD entry, Artist (0x013B, ASCII) "Anna Beispiel".
  const std::string artist("Anna Beispiel\0", 14);
  const std::string tiff = std::string("MM\0*\0\0\0\x08\0\x01\x01\x3b\0\x02\0\0\0\x0e\0\0\0\x1a\0\0\0\0", 26) + artist;
  const std::size_t ihdr_end = 8 + 25;
  write("exif.png", png.substr(0, ihdr_end) + c2pa_fuzz::png_chunk("eXIf", tiff) + png.substr(ihdr_end));
  ASSERT_EQ(tool_out("exiftool", {"-s", "-s", "-s", "-Artist", "exif.png"}, dir_), "Anna Beispiel\n");
  ASSERT_EQ(run({"sign", "exif.png", "-o", "sealed.png", "--tsa", "off", "--id", "1"}).exit_code, 0);
  EXPECT_EQ(tool_out("exiftool", {"-s", "-s", "-s", "-Artist", "sealed.png"}, dir_), "Anna Beispiel\n");
  tool_out("pngcheck", {"-q", "sealed.png"}, dir_);
  EXPECT_EQ(nlohmann::json::parse(run({"verify", "sealed.png", "--json"}).out)["files"][0]["state"], "trusted");
}

// The thumbnail in a sealed file, written out as thumb.jpg.
bool write_thumbnail(const fs::path& dir, const std::string& mime, const std::string& file) {
  const std::string sealed = quiba_test::slurp(dir / file);
  const auto found = seal::container::find_store(mime, sealed);
  if (!found.ok() || !found->found) return false;
  const auto store = seal::jumbf::parse(found->found->store);
  if (!store.ok()) return false;
  const auto* assertions = store->children.back().child("c2pa.assertions");
  const auto* thumb = assertions ? assertions->child("c2pa.thumbnail.claim") : nullptr;
  if (!thumb || thumb->children.size() != 2) return false;
  std::ofstream(dir / "thumb.jpg", std::ios::binary) << thumb->children[1].payload;
  return true;
}

// Thumbnails show the photo's colours in sRGB (the JPEG carries no
// profile), and HEIC and AVIF grids get one too.
TEST_F(SealProgram, ThumbnailsAreSrgbAndMadeForEveryFormat) {
  write_key("Anna", 1);
  const std::string mean =
      "%[fx:int(255*mean.r+0.5)] %[fx:int(255*mean.g+0.5)] %[fx:int(255*mean.b+0.5)]";
  // Colour values in Adobe RGB: as sRGB they are other numbers.
  tool_out("convert", {"-size", "64x48", "xc:rgb(120,160,90)", "-profile",
                       "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc", "adobe.jpg"},
           dir_);
  const std::string expected = tool_out(
      "convert", {"adobe.jpg", "-profile", "/usr/share/color/icc/sRGB.icc", "-format", mean, "info:"}, dir_);
  ASSERT_EQ(run({"sign", "adobe.jpg", "-o", "s-adobe.jpg", "--tsa", "off", "--id", "1"}).exit_code, 0);
  ASSERT_TRUE(write_thumbnail(dir_, "image/jpeg", "s-adobe.jpg"));
  const std::string got = tool_out("convert", {"thumb.jpg", "-format", mean, "info:"}, dir_);
  std::istringstream e(expected), g(got);
  for (int c = 0; c < 3; ++c) {
    int want = 0, have = 0;
    e >> want;
    g >> have;
    EXPECT_NEAR(have, want, 3) << "channel " << c << ": " << got << " vs " << expected;
  }
  EXPECT_NE(got, "120 160 90");

  tool_out("convert", {"-size", "256x256", "gradient:#c04020-#2040c0", "g.png"}, dir_);
  tool_out("avifenc", {"--grid", "2x2", "g.png", "grid.avif"}, dir_);
  tool_out("convert", {"-size", "200x100", "gradient:#c04020-#2040c0", "p.heic"}, dir_);
  for (const auto& [name, mime, size] : {std::tuple{"grid.avif", "image/avif", "256x256"},
                                         std::tuple{"p.heic", "image/heic", "200x100"}}) {
    const std::string out = std::string("s-") + name;
    ASSERT_EQ(run({"sign", name, "-o", out, "--tsa", "off", "--id", "1"}).exit_code, 0) << name;
    ASSERT_TRUE(write_thumbnail(dir_, mime, out)) << name;
    EXPECT_EQ(tool_out("identify", {"-format", "%m %wx%h", "thumb.jpg"}, dir_), std::string("JPEG ") + size) << name;
  }
}

// Endless and oversized inputs: verify sniffs before it reads on and reads
// at most the input limit; it always answers.
TEST_F(SealProgram, EndlessAndOversizedInputsAreAnsweredWithoutReadingThemWhole) {
  EXPECT_EQ(run({"verify", "/dev/zero", "--json"}).out,
            R"({"action":"verify","files":[{"present":false,"state":"none","file":"/dev/zero"}]})" "\n");
  // A sparse file larger than the limit, starting like a JPEG.
  write("huge.jpg", "\xFF\xD8\xFF");
  fs::resize_file(dir_ / "huge.jpg", (std::uintmax_t(1) << 30) + 1);
  EXPECT_EQ(run({"verify", "huge.jpg", "--json"}).out,
            R"({"action":"verify","files":[{"file":"huge.jpg","state":"error",)"
            R"("message":"larger than the input limit of 1073741824 bytes"}]})" "\n");
  write_key("Anna", 1);
  EXPECT_EQ(run({"sign", "/dev/zero", "-o", "z.jpg", "--json"}).out,
            R"x({"error":"Format wird nicht unterstützt (JPEG, PNG, WebP, AVIF, HEIC, TIFF)"})x" "\n");
  const ProcessResult sign = run({"sign", "huge.jpg", "--in-place", "--json"});
  EXPECT_EQ(sign.exit_code, 1);
  EXPECT_EQ(sign.out, R"({"error":"huge.jpg: larger than the input limit of 1073741824 bytes"})" "\n");
}

// The sealed file goes through a temporary file of an unpredictable name,
// created exclusively: a link planted where a predictable one would be is
// neither followed nor replaced.
TEST_F(SealProgram, SignNeverWritesThroughALinkBesideTheTarget) {
  write_key("Anna", 1);
  tool_out("convert", {"-size", "40x30", "gradient:red-blue", "p.jpg"}, dir_);
  write("victim.txt", "keep me");
  fs::create_symlink(dir_ / "victim.txt", dir_ / "out.jpg.seal-tmp");
  const ProcessResult r = run({"sign", "p.jpg", "-o", "out.jpg", "--tsa", "off", "--id", "1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(quiba_test::slurp(dir_ / "victim.txt"), "keep me");
  EXPECT_TRUE(fs::is_symlink(dir_ / "out.jpg.seal-tmp"));
  EXPECT_FALSE(fs::is_symlink(dir_ / "out.jpg"));
  EXPECT_EQ(nlohmann::json::parse(run({"verify", "out.jpg", "--json"}).out)["files"][0]["state"], "trusted");
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().find(".part-"), std::string::npos) << e.path();
}

TEST_F(SealProgram, SealsJpegAndPngThatVerifyStillDecodeAndPassTheReferenceValidator) {
  write_key("Anna Beispiel", 3);
  const std::string fingerprint = provenance::reg::key_fingerprint(seal_test::key_file("Anna Beispiel", 3).key);
  for (const std::string ext : {"jpg", "png"}) {
    const std::string mime = ext == "jpg" ? "image/jpeg" : "image/png";
    const std::string in = "photo." + ext, out = "s." + ext;
    // A photo with EXIF, XMP and an ICC profile.
    tool_out("convert", {"-size", "320x240", "gradient:#c04020-#2040c0", "-profile", "/usr/share/color/icc/sRGB.icc", in}, dir_);
    tool_out("exiftool", {"-q", "-overwrite_original", "-Artist=Anna Beispiel", "-XMP-dc:Description=Am See", in}, dir_);
    const std::vector<std::string> meta_args = {"-s", "-s", "-s", "-Artist", "-Description", "-ProfileDescription"};
    auto meta_of = [&](const std::string& f) {
      std::vector<std::string> a = meta_args;
      a.push_back(f);
      return tool_out("exiftool", a, dir_);
    };
    const std::string meta = meta_of(in);
    ASSERT_EQ(std::count(meta.begin(), meta.end(), '\n'), 3) << meta;

    const ProcessResult sign = run({"sign", in, "-o", out, "--tsa", "off", "--id", "00ff00ff00ff00ff"});
    ASSERT_EQ(sign.exit_code, 0) << sign.err;
    const auto added = fs::file_size(dir_ / out) - fs::file_size(dir_ / in);
    EXPECT_EQ(sign.out, "✓ gesiegelt: " + out + " (+" + std::to_string(added) + " Byte)\n");

    const ProcessResult verify = run({"verify", out});
    EXPECT_EQ(verify.out.substr(0, verify.out.find('\n') + 1), out + ": Siegel gültig — Anna Beispiel, Aussteller bekannt\n");
    const auto report = nlohmann::json::parse(run({"verify", out, "--json"}).out)["files"][0];
    EXPECT_EQ(report["state"], "trusted");
    EXPECT_EQ(report["registerId"], "00ff00ff00ff00ff");
    EXPECT_EQ(report["key"], fingerprint);

    // Still a valid file for other readers, its metadata unchanged.
    if (ext == "jpg") tool_out("djpeg", {"-outfile", "/dev/null", out}, dir_);
    else tool_out("pngcheck", {"-q", out}, dir_);
    EXPECT_EQ(tool_out("identify", {"-format", "%wx%h", out}, dir_), "320x240");
    EXPECT_EQ(meta_of(out), meta);

    // The reference validator trusts the seal with the local authority as anchor.
    std::ofstream(dir_ / "ca.pem") << run({"ca"}).out;
    const auto good = reference_check(mime, dir_ / out, dir_ / "ca.pem");
    EXPECT_EQ(good["state"], "Trusted") << good.dump();
    EXPECT_EQ(good["failure"], nlohmann::json::array()) << good.dump();
    for (const char* code : {"claimSignature.validated", "assertion.dataHash.match", "assertion.hashedURI.match"})
      EXPECT_TRUE(has(good["success"], code)) << code << " " << good.dump();

    // One pixel byte changed, one byte of the provenance assertion changed.
    const std::string sealed = quiba_test::slurp(dir_ / out);
    const struct {
      std::size_t at;
      const char* code;
    } tampers[] = {
        {sealed.size() - 30, "assertion.dataHash.mismatch"},
        {sealed.find(fingerprint), "assertion.hashedURI.mismatch"},
    };
    for (const auto& t : tampers) {
      ASSERT_NE(t.at, std::string::npos);
      write("t." + ext, flip_byte(sealed, t.at));
      const ProcessResult bad = run({"verify", "t." + ext});
      EXPECT_EQ(bad.out.substr(0, bad.out.find('\n') + 1), "t." + ext + ": Siegel UNGÜLTIG — Datei oder Siegel wurde verändert\n");
      const auto mine = nlohmann::json::parse(run({"verify", "t." + ext, "--json"}).out)["files"][0];
      EXPECT_EQ(mine["codes"], nlohmann::json::array({t.code}));
      const auto theirs = reference_check(mime, dir_ / ("t." + ext), dir_ / "ca.pem");
      EXPECT_EQ(theirs["state"], "Invalid") << theirs.dump();
      EXPECT_TRUE(has(theirs["failure"], t.code)) << t.code << " " << theirs.dump();
    }
  }
  // A seal made from a sealed original carries the original's manifest.
  const ProcessResult from = run({"sign", "photo.png", "-o", "d.png", "--original", "s.jpg", "--tsa", "off", "--id", "1"});
  ASSERT_EQ(from.exit_code, 0) << from.err;
  const auto mine = nlohmann::json::parse(run({"verify", "d.png", "--json"}).out)["files"][0];
  EXPECT_EQ(mine["state"], "trusted");
  EXPECT_EQ(mine["predecessors"].size(), 1u);
  const auto theirs = reference_check("image/png", dir_ / "d.png", dir_ / "ca.pem");
  EXPECT_EQ(theirs["state"], "Trusted") << theirs.dump();

  // A noisy photo has a large thumbnail: its store spans two APP11 segments.
  tool_out("convert", {"-size", "800x600", "xc:gray", "+noise", "Random", "noise.jpg"}, dir_);
  ASSERT_EQ(run({"sign", "noise.jpg", "-o", "n.jpg", "--tsa", "off", "--id", "2"}).exit_code, 0);
  ASSERT_GT(fs::file_size(dir_ / "n.jpg") - fs::file_size(dir_ / "noise.jpg"), 65536u);
  tool_out("djpeg", {"-outfile", "/dev/null", "n.jpg"}, dir_);
  EXPECT_EQ(nlohmann::json::parse(run({"verify", "n.jpg", "--json"}).out)["files"][0]["state"], "trusted");
  const auto two_segments = reference_check("image/jpeg", dir_ / "n.jpg", dir_ / "ca.pem");
  EXPECT_EQ(two_segments["state"], "Trusted") << two_segments.dump();
}

TEST_F(SealProgram, SealsWebpTiffAvifAndHeicThatStillDecodeAndPassTheReferenceValidator) {
  write_key("Anna Beispiel", 3);
  const std::string fingerprint = provenance::reg::key_fingerprint(seal_test::key_file("Anna Beispiel", 3).key);
  std::ofstream(dir_ / "ca.pem") << run({"ca"}).out;
  const struct Case {
    const char* name;
    const char* mime;
    std::vector<std::string> make;  // convert arguments before the file name
    const char* decoder;
    std::vector<std::string> decode;  // arguments after the file name
    const char* binding;            // the hard binding's code stem
  } cases[] = {
      {"lossy.webp", "image/webp", {"-quality", "80"}, "dwebp", {"-o", "/dev/null"}, "assertion.dataHash"},
      {"alpha.webp", "image/webp", {"-alpha", "set", "-channel", "A", "-evaluate", "set", "60%", "+channel", "-define",
                                    "webp:lossless=true"}, "dwebp", {"-o", "/dev/null"}, "assertion.dataHash"},
      {"photo.tif", "image/tiff", {"-compress", "lzw"}, "tiffinfo", {"-D"}, "assertion.dataHash"},
      {"big.tif", "image/tiff", {"-endian", "MSB"}, "tiffinfo", {"-D"}, "assertion.dataHash"},
      {"photo.avif", "image/avif", {}, "avifdec", {"decoded.png"}, "assertion.bmffHash"},
      {"photo.heic", "image/heic", {}, "heif-convert", {"decoded.png"}, "assertion.bmffHash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = c.name, out = std::string("s-") + c.name;
    std::vector<std::string> make = {"-size", "320x240", "gradient:#c04020-#2040c0"};
    make.insert(make.end(), c.make.begin(), c.make.end());
    make.push_back(in);
    tool_out("convert", make, dir_);

    // Sealed twice: the second seal replaces the first store and carries
    // the first seal as its predecessor.
    ASSERT_EQ(run({"sign", in, "-o", out, "--tsa", "off", "--id", "00ff00ff00ff00ff"}).exit_code, 0);
    const ProcessResult again = run({"sign", out, "--in-place", "--tsa", "off", "--id", "00ff00ff00ff00ff"});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    const auto report = nlohmann::json::parse(run({"verify", out, "--json"}).out)["files"][0];
    EXPECT_EQ(report["state"], "trusted") << report.dump();
    EXPECT_EQ(report["key"], fingerprint);
    ASSERT_EQ(report["predecessors"].size(), 1u) << report.dump();
    EXPECT_EQ(report["predecessors"][0]["state"], "trusted");

    // Still an image for other readers, of the same size.
    std::vector<std::string> decode = {out};
    decode.insert(decode.end(), c.decode.begin(), c.decode.end());
    tool_out(c.decoder, decode, dir_);
    EXPECT_EQ(tool_out("identify", {"-format", "%wx%h", out}, dir_), "320x240");

    // The thumbnail: the photo as a JPEG.
    const std::string sealed_bytes = quiba_test::slurp(dir_ / out);
    const auto found = seal::container::find_store(c.mime, sealed_bytes);
    ASSERT_TRUE(found.ok() && found->found.has_value());
    const auto store = seal::jumbf::parse(found->found->store);
    ASSERT_TRUE(store.ok());
    const auto* assertions = store->children.back().child("c2pa.assertions");
    ASSERT_NE(assertions, nullptr);
    const auto* thumb = assertions->child("c2pa.thumbnail.claim");
    EXPECT_NE(thumb, nullptr);
    if (thumb && thumb->children.size() == 2) {
      write("thumb.jpg", std::string(thumb->children[1].payload));
      EXPECT_EQ(tool_out("identify", {"-format", "%m %wx%h", "thumb.jpg"}, dir_), "JPEG 320x240");
    }

    const auto good = reference_check(c.mime, dir_ / out, dir_ / "ca.pem");
    EXPECT_EQ(good["state"], "Trusted") << good.dump();
    EXPECT_EQ(good["failure"], nlohmann::json::array()) << good.dump();
    for (const std::string& code : {std::string("claimSignature.validated"), std::string(c.binding) + ".match"})
      EXPECT_TRUE(has(good["success"], code)) << code << " " << good.dump();

    // A byte of the image changed (the first bytes after the header, or the
    // media data at the end of a box file), a byte of the active manifest's
    // provenance assertion changed (the last manifest of the store).
    const std::string sealed = quiba_test::slurp(dir_ / out);
    const bool boxes = std::string(c.binding) == "assertion.bmffHash";
    const struct {
      std::size_t at;
      std::string code;
    } tampers[] = {
        {boxes ? sealed.size() - 20 : 40, std::string(c.binding) + ".mismatch"},
        {sealed.rfind(fingerprint), "assertion.hashedURI.mismatch"},
    };
    for (const auto& t : tampers) {
      ASSERT_NE(t.at, std::string::npos);
      const std::string bad_name = std::string("t-") + c.name;
      write(bad_name, flip_byte(sealed, t.at));
      const auto mine = nlohmann::json::parse(run({"verify", bad_name, "--json"}).out)["files"][0];
      EXPECT_EQ(mine["state"], "invalid");
      EXPECT_EQ(mine["codes"], nlohmann::json::array({t.code})) << mine.dump();
      const auto theirs = reference_check(c.mime, dir_ / bad_name, dir_ / "ca.pem");
      EXPECT_EQ(theirs["state"], "Invalid") << theirs.dump();
      EXPECT_TRUE(has(theirs["failure"], t.code)) << t.code << " " << theirs.dump();
    }
  }
}

TEST_F(SealProgram, SealFromASealedOriginalNamesItAndInspectTellsWhoseSealItIs) {
  write_key("Anna Beispiel", 3);
  write_key("Bob Muster", 5, "other");
  const std::string anna = provenance::reg::key_fingerprint(seal_test::key_file("Anna Beispiel", 3).key);
  tool_out("convert", {"-size", "160x120", "gradient:#c04020-#2040c0", "orig.jpg"}, dir_);
  tool_out("convert", {"-size", "160x120", "gradient:#20c040-#2040c0", "edit.jpg"}, dir_);
  tool_out("convert", {"-size", "160x120", "gradient:#2040c0-#c04020", "bob.jpg"}, dir_);
  ASSERT_EQ(run({"sign", "orig.jpg", "--in-place", "--tsa", "off", "--id", "1"}).exit_code, 0);
  ASSERT_EQ(run({"sign", "bob.jpg", "--in-place", "--tsa", "off", "--id", "2"}, "other").exit_code, 0);

  const ProcessResult sign = run({"sign", "edit.jpg", "-o", "out.jpg", "--original", "orig.jpg", "--tsa", "off"});
  ASSERT_EQ(sign.exit_code, 0) << sign.err;
  const std::string text = run({"verify", "out.jpg"}).out;
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "out.jpg: Siegel gültig — Anna Beispiel, Aussteller bekannt\n");
  EXPECT_NE(text.find("\n  Vorgänger: ZUD Quendra 1.3.0 — Anna Beispiel\n"), std::string::npos) << text;

  const std::string bob = provenance::reg::key_fingerprint(seal_test::key_file("Bob Muster", 5).key);
  // Without --name or --fingerprint, every seal that names an author is
  // foreign, the user's own too.
  ASSERT_TRUE(quiba_test::doc_says("README.md", "without either, every seal that names an author is "
                                                "`\"foreign\": true`."));
  const std::string nobody;
  const struct {
    const char* file;
    const char* home;
    const std::string& fingerprint;
    bool foreign;
  } cases[] = {{"orig.jpg", "qhome", anna, false}, {"bob.jpg", "qhome", anna, true},
               {"out.jpg", "other", bob, true},    {"bob.jpg", "other", bob, false},
               {"orig.jpg", "qhome", nobody, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.home);
    std::vector<std::string> args = {"inspect", c.file};
    if (!c.fingerprint.empty()) args.insert(args.end(), {"--fingerprint", c.fingerprint});
    const ProcessResult r = run(args, c.home);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto report = nlohmann::json::parse(r.out);
    EXPECT_EQ(report["foreign"], c.foreign) << r.out;
    EXPECT_EQ(report["action"], "inspect");
  }
}

// Signing a photo that already carries a seal keeps that seal as the new
// seal's predecessor, with -o and with --in-place. A predecessor signed under
// another user's authority reads as intact but unconfirmed until that
// authority is an anchor. A file that got smaller shows its own minus sign.
TEST_F(SealProgram, SigningASealedPhotoAgainKeepsItsSealAsThePredecessor) {
  write_key("Anna Beispiel", 3);
  write_key("Bob Muster", 5, "other");
  tool_out("convert", {"-size", "160x120", "gradient:#c04020-#2040c0", "alice.jpg"}, dir_);
  tool_out("convert", {"-size", "160x120", "gradient:#20c040-#2040c0", "plain.jpg"}, dir_);
  ASSERT_EQ(run({"sign", "alice.jpg", "--in-place", "--tsa", "off", "--id", "1"}).exit_code, 0);

  const ProcessResult bob = run({"sign", "alice.jpg", "-o", "bob.jpg", "--tsa", "off", "--id", "2"}, "other");
  ASSERT_EQ(bob.exit_code, 0) << bob.err;
  EXPECT_EQ(bob.err, "");
  EXPECT_EQ(run({"verify", "bob.jpg"}, "other").out,
            "bob.jpg: Siegel gültig — Bob Muster, ohne Orvel-Zertifikat gesiegelt: Aussteller nicht bestätigt\n"
            "  Programm: ZUD Quendra 1.3.0 · gesiegelt \n"
            "  KI-Training: nicht erlaubt\n"
            "  Vorgänger: ZUD Quendra 1.3.0 — Anna Beispiel (Aussteller nicht bestätigt)\n");
  const auto unconfirmed = nlohmann::json::parse(run({"verify", "bob.jpg", "--json"}, "other").out)["files"][0];
  EXPECT_EQ(unconfirmed["predecessors"][0]["valid"], true);
  EXPECT_EQ(unconfirmed["predecessors"][0]["state"], "valid");
  // With Anna's authority as an anchor too, both seals are trusted.
  write("anna-ca.pem", run({"ca"}).out);
  const std::string anchored = run({"verify", "bob.jpg", "--anchor", "anna-ca.pem"}, "other").out;
  EXPECT_EQ(anchored.substr(0, anchored.find('\n') + 1), "bob.jpg: Siegel gültig — Bob Muster, Aussteller bekannt\n");
  EXPECT_NE(anchored.find("\n  Vorgänger: ZUD Quendra 1.3.0 — Anna Beispiel\n"), std::string::npos) << anchored;

  // In place: the photo's own earlier seal becomes the predecessor.
  const ProcessResult again = run({"sign", "alice.jpg", "--in-place", "--tsa", "off", "--id", "3"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  const auto report = nlohmann::json::parse(run({"verify", "alice.jpg", "--json"}).out)["files"][0];
  EXPECT_EQ(report["state"], "trusted") << report.dump();
  EXPECT_EQ(report["registerId"], "3");
  ASSERT_EQ(report["predecessors"].size(), 1u);
  EXPECT_EQ(report["predecessors"][0]["state"], "trusted");

  // A two-manifest store that can no longer be read (its first manifest's
  // box claims more bytes than there are) is replaced, with a word: the
  // file got smaller and shows its own minus sign.
  std::string unreadable = quiba_test::slurp(dir_ / "bob.jpg");
  const std::size_t first_manifest = unreadable.find("jumb", unreadable.find("jumb") + 4);
  ASSERT_NE(first_manifest, std::string::npos);
  unreadable.replace(first_manifest - 4, 4, std::string("\x7f\xff\xff\xff", 4));
  write("bob.jpg", unreadable);
  const auto before = fs::file_size(dir_ / "bob.jpg");
  const ProcessResult smaller = run({"sign", "bob.jpg", "--in-place", "--tsa", "off", "--id", "4"}, "other");
  ASSERT_EQ(smaller.exit_code, 0) << smaller.err;
  const auto after = fs::file_size(dir_ / "bob.jpg");
  ASSERT_LT(after, before);
  EXPECT_EQ(smaller.out, "✓ gesiegelt: bob.jpg (-" + std::to_string(before - after) + " Byte)\n");
  EXPECT_EQ(smaller.err.rfind("⚠ Vorgänger bob.jpg: Siegel ungültig (", 0), 0u) << smaller.err;
  EXPECT_EQ(nlohmann::json::parse(run({"verify", "bob.jpg", "--json"}, "other").out)["files"][0]["predecessors"],
            nlohmann::json::array());
}

// Signing a sealed photo with --original keeps the photo's own seal beside
// the original (the parent) as a component, and verify names both; a seal
// that the original's history holds already is not taken twice, and two
// stores that cannot be joined are refused with both files named.
TEST_F(SealProgram, SigningWithAnOriginalKeepsThePhotosOwnSealBesideIt) {
  write_key("Anna Beispiel", 3);
  write_key("Bob Muster", 5, "other");
  tool_out("convert", {"-size", "96x64", "gradient:#c04020-#2040c0", "alice.jpg"}, dir_);
  tool_out("convert", {"-size", "96x64", "gradient:#20c040-#2040c0", "raw.jpg"}, dir_);
  tool_out("convert", {"-size", "96x64", "gradient:#2040c0-#c04020", "bob.jpg"}, dir_);
  ASSERT_EQ(run({"sign", "alice.jpg", "--in-place", "--tsa", "off", "--id", "1"}).exit_code, 0);
  ASSERT_EQ(run({"sign", "bob.jpg", "--in-place", "--tsa", "off", "--id", "2"}, "other").exit_code, 0);
  write("anchors.pem", run({"ca"}).out + run({"ca"}, "other").out);
  const struct {
    const char* photo;
    const char* original;
    const char* out;
    std::vector<std::string> authors;  // the predecessors', in order
    std::size_t manifests;             // in the new store
  } cases[] = {
      {"alice.jpg", "raw.jpg", "k1.jpg", {"Anna Beispiel"}, 2},
      {"alice.jpg", "bob.jpg", "k2.jpg", {"Bob Muster", "Anna Beispiel"}, 3},
      {"alice.jpg", "alice.jpg", "k3.jpg", {"Anna Beispiel"}, 2},
      {"raw.jpg", "alice.jpg", "k4.jpg", {"Anna Beispiel"}, 2},
      // The photo's store holds the original's manifest, the other way round.
      {"k1.jpg", "alice.jpg", "k5.jpg", {"Anna Beispiel", "Anna Beispiel"}, 3},
      {"alice.jpg", "k1.jpg", "k6.jpg", {"Anna Beispiel"}, 3},
  };
  std::vector<std::pair<std::string, fs::path>> made;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    const ProcessResult r =
        run({"sign", c.photo, "--original", c.original, "-o", c.out, "--tsa", "off", "--id", "3", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_FALSE(nlohmann::json::parse(r.out).contains("warning")) << r.out;
    const auto report = nlohmann::json::parse(run({"verify", c.out, "--anchor", "anchors.pem", "--json"}).out)["files"][0];
    EXPECT_EQ(report["state"], "trusted") << report.dump();
    std::vector<std::string> authors;
    for (const auto& p : report["predecessors"]) {
      authors.push_back(p["author"]);
      EXPECT_EQ(p["state"], "trusted") << report.dump();
    }
    EXPECT_EQ(authors, c.authors);
    EXPECT_EQ(seal::c2pa::stored_manifests("image/jpeg", quiba_test::slurp(dir_ / c.out)).size(), c.manifests);
    made.emplace_back("image/jpeg", dir_ / c.out);
  }
  const std::string text = run({"verify", "k2.jpg", "--anchor", "anchors.pem"}).out;
  EXPECT_NE(text.find("\n  Vorgänger: ZUD Quendra 1.3.0 — Bob Muster\n  Vorgänger: ZUD Quendra 1.3.0 — Anna Beispiel\n"),
            std::string::npos)
      << text;
  const std::vector<nlohmann::json> theirs = reference_checks(made, dir_ / "anchors.pem");
  for (std::size_t i = 0; i < made.size(); ++i) {
    EXPECT_EQ(theirs[i]["state"], "Trusted") << made[i].second << " " << theirs[i].dump();
    EXPECT_EQ(theirs[i]["failure"], nlohmann::json::array()) << made[i].second;
  }

  // The same manifest label with other content in the two stores.
  std::string other = quiba_test::slurp(dir_ / "alice.jpg");
  const std::size_t title = other.find("alice.jpg", other.find("dc:title"));
  ASSERT_NE(title, std::string::npos);
  other[title] = 'A';
  write("altered.jpg", other);
  const ProcessResult clash = run({"sign", "alice.jpg", "--original", "altered.jpg", "-o", "k7.jpg", "--tsa", "off"});
  EXPECT_EQ(clash.exit_code, 1);
  EXPECT_EQ(clash.err.rfind("✗ Siegel von alice.jpg und altered.jpg passen nicht zusammen: Manifest urn:c2pa:", 0), 0u)
      << clash.err;
  EXPECT_FALSE(fs::exists(dir_ / "k7.jpg"));
}

// An original whose seal is broken (a changed claim): signing from it warns,
// keeps it in the history with its fault, and verify shows it as invalid
// while the new seal stands.
TEST_F(SealProgram, SigningFromAnOriginalWithABrokenSealWarnsAndKeepsItsFault) {
  write_key("Anna Beispiel", 3);
  tool_out("convert", {"-size", "160x120", "gradient:#c04020-#2040c0", "orig.jpg"}, dir_);
  tool_out("convert", {"-size", "160x120", "gradient:#20c040-#2040c0", "edit.jpg"}, dir_);
  ASSERT_EQ(run({"sign", "orig.jpg", "--in-place", "--tsa", "off", "--id", "1"}).exit_code, 0);
  const std::string sealed = quiba_test::slurp(dir_ / "orig.jpg");
  const std::size_t at = sealed.find("xmp:iid:");
  ASSERT_NE(at, std::string::npos);
  write("broken.jpg", flip_byte(sealed, at + 10));
  ASSERT_EQ(nlohmann::json::parse(run({"verify", "broken.jpg", "--json"}).out)["files"][0]["codes"],
            nlohmann::json::array({"claimSignature.mismatch"}));

  const ProcessResult r = run({"sign", "edit.jpg", "-o", "out.jpg", "--original", "broken.jpg", "--tsa", "off"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("✓ gesiegelt: out.jpg (+", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "⚠ Vorgänger broken.jpg: Siegel ungültig (claimSignature.mismatch)\n");
  const ProcessResult json = run({"sign", "edit.jpg", "-o", "out2.jpg", "--original", "broken.jpg", "--tsa", "off", "--json"});
  EXPECT_EQ(json.err, "");
  EXPECT_EQ(nlohmann::json::parse(json.out)["warning"], "Vorgänger broken.jpg: Siegel ungültig (claimSignature.mismatch)");
  const std::string text = run({"verify", "out.jpg"}).out;
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "out.jpg: Siegel gültig — Anna Beispiel, Aussteller bekannt\n");
  EXPECT_NE(text.find("\n  Vorgänger: ZUD Quendra 1.3.0 — Anna Beispiel (Siegel ungültig)\n"), std::string::npos)
      << text;
  // An intact original: nothing to warn about.
  const ProcessResult good = run({"sign", "edit.jpg", "-o", "out3.jpg", "--original", "orig.jpg", "--tsa", "off", "--json"});
  EXPECT_FALSE(nlohmann::json::parse(good.out).contains("warning")) << good.out;
}

// An instant as RFC 3339 text in UTC, as cert status writes it.
std::string utc_text(time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// A local leaf whose validity lies in the past (made here by the test, with
// the stored authority's key) is replaced by the same authority at the next
// sign, which then makes a trusted seal; cert status shows the leaf's end of
// validity before and after.
TEST_F(SealProgram, AnExpiredLocalLeafIsReissuedAtTheNextSign) {
  write_key("Anna", 1);
  ASSERT_EQ(run({"ca"}).exit_code, 0);
  auto state = nlohmann::ordered_json::parse(quiba_test::slurp(prov_ / "seal.json"));
  const std::string ca = state["ca_cert"];
  state["leaf_cert"] = seal_test::local_leaf(ca, state["ca_key"], provenance::reg::public_key_of_seed(seal_test::seed_of(1)),
                                             "Anna", -3651, -1);
  std::ofstream(prov_ / "seal.json") << state.dump(2);
  const time_t now = std::time(nullptr);
  const std::string expired = nlohmann::json::parse(run({"cert", "status", "--json"}).out)["leafNotAfter"];
  EXPECT_LT(expired, utc_text(now));
  EXPECT_EQ(run({"cert", "status"}).out,
            "Orvel-Zertifikat: keins — Siegel mit eigener lokaler CA · ohne Namen (keine Einwilligung)\n"
            "Lokales Zertifikat: bis " + expired + "\n");

  tool_out("convert", {"-size", "160x120", "gradient:#c04020-#2040c0", "p.jpg"}, dir_);
  const ProcessResult sign = run({"sign", "p.jpg", "-o", "s.jpg", "--tsa", "off", "--id", "1"});
  ASSERT_EQ(sign.exit_code, 0) << sign.err;
  EXPECT_EQ(nlohmann::json::parse(run({"verify", "s.jpg", "--json"}).out)["files"][0]["state"], "trusted");
  const std::string renewed = nlohmann::json::parse(run({"cert", "status", "--json"}).out)["leafNotAfter"];
  EXPECT_GT(renewed, utc_text(now + 29L * 365 * 86400));
  EXPECT_EQ(nlohmann::json::parse(quiba_test::slurp(prov_ / "seal.json"))["ca_cert"], ca);
}

// A local authority whose time is over (1995-2020 here, made by the test)
// makes way at the next sign for a new one; its certificate stays an anchor
// of verify, so that a seal it signed while it was valid (time-stamped in
// 2000) stays trusted.
TEST_F(SealProgram, AnAuthorityWhoseTimeIsOverIsRenewedAndStillVouchesForTheSealsItSigned) {
  using seal_test::early_in;
  write_key("Anna Beispiel", 3);
  const seal::SealState ended =
      ended_local_authority(early_in(1995), early_in(2020), early_in(1995), early_in(2005), "qhome");
  tool_out("convert", {"-size", "96x64", "gradient:#c04020-#2040c0", "p.jpg"}, dir_);
  const seal_test::DatedTsa tsa(early_in(1985), early_in(2099), early_in(2000));
  write("tsa.pem", tsa.pem());
  seal_in_process("p.jpg", "earlier.jpg", ended, tsa.url());
  const std::string ended_until = nlohmann::json::parse(run({"cert", "status", "--json"}).out)["leafNotAfter"];
  EXPECT_EQ(ended_until.substr(0, 8), "2005-01-") << ended_until;

  const ProcessResult sign = run({"sign", "p.jpg", "-o", "now.jpg", "--tsa", "off", "--id", "1"});
  ASSERT_EQ(sign.exit_code, 0) << sign.err;
  const auto renewed = seal::parse_state(quiba_test::slurp(prov_ / "seal.json"));
  ASSERT_TRUE(renewed.ok());
  EXPECT_NE(renewed->ca_cert, ended.ca_cert);
  EXPECT_EQ(renewed->former_ca_certs, ended.ca_cert);
  EXPECT_EQ(run({"ca"}).out, renewed->ca_cert);
  const std::string until = nlohmann::json::parse(run({"cert", "status", "--json"}).out)["leafNotAfter"];
  EXPECT_GT(until, utc_text(std::time(nullptr) + 9L * 365 * 86400));
  EXPECT_EQ(nlohmann::json::parse(run({"verify", "now.jpg", "--json"}).out)["files"][0]["state"], "trusted");
  const std::string earlier = run({"verify", "earlier.jpg", "--anchor", "tsa.pem"}).out;
  EXPECT_EQ(earlier.substr(0, earlier.find('\n') + 1), "earlier.jpg: Siegel gültig — Anna Beispiel, Aussteller bekannt\n");
  // Elsewhere, with the new authority but not the former one as an anchor.
  write("new-ca.pem", renewed->ca_cert);
  const auto elsewhere = nlohmann::json::parse(
      run({"verify", "earlier.jpg", "--anchor", "tsa.pem", "--anchor", "new-ca.pem", "--json"}, "elsewhere").out);
  EXPECT_EQ(elsewhere["files"][0]["state"], "valid") << elsewhere.dump();
}

TEST_F(SealProgram, TimeStampFromAnAuthorityOnLoopbackAndSigningWithoutWhenItIsDown) {
  write_key("Anna Beispiel", 3);
  tool_out("convert", {"-size", "160x120", "gradient:#c04020-#2040c0", "p.jpg"}, dir_);
  seal_test::LoopbackTsa tsa(dir_ / "tsa");
  const ProcessResult sign = run({"sign", "p.jpg", "-o", "s.jpg", "--tsa", tsa.url(), "--id", "00ff00ff00ff00ff"});
  ASSERT_EQ(sign.exit_code, 0) << sign.err;
  EXPECT_EQ(tsa.requests(), 1u);
  const auto report = nlohmann::json::parse(run({"verify", "s.jpg", "--json"}).out)["files"][0];
  EXPECT_EQ(report["state"], "trusted");
  EXPECT_EQ(report["timestamped"], true);
  ASSERT_TRUE(report["signed"].is_string()) << report.dump();
  const std::string text = run({"verify", "s.jpg"}).out;
  EXPECT_NE(text.find("\n  Programm: ZUD Quendra 1.3.0 · gesiegelt " + report["signed"].get<std::string>() +
                      " (Zeitstempel)\n"),
            std::string::npos)
      << text;
  // The reference validator accepts the token too.
  std::ofstream(dir_ / "ca.pem") << run({"ca"}).out;
  const auto theirs = reference_check("image/jpeg", dir_ / "s.jpg", dir_ / "ca.pem");
  EXPECT_EQ(theirs["state"], "Trusted") << theirs.dump();
  EXPECT_TRUE(has(theirs["success"], "timeStamp.validated")) << theirs.dump();

  // With the authority down, the seal is made without a time stamp.
  const ProcessResult down = run({"sign", "p.jpg", "-o", "d.jpg", "--tsa", seal_test::closed_port_url(), "--id", "1"});
  ASSERT_EQ(down.exit_code, 0) << down.err;
  const auto plain = nlohmann::json::parse(run({"verify", "d.jpg", "--json"}).out)["files"][0];
  EXPECT_EQ(plain["state"], "trusted");
  EXPECT_EQ(plain["timestamped"], false);
  EXPECT_NE(run({"verify", "d.jpg"}).out.find("\n  Programm: ZUD Quendra 1.3.0 · gesiegelt \n"), std::string::npos);
}

#ifdef QUIBA_SEAL_TEST_ROOT_EXE
// A build of the helper whose pinned root is the tests' own.
TEST_F(SealProgram, CertInstallWithCertificatesOfThePinnedRootMakesSealsTrustedThroughItAlone) {
  write_key("Anna", 3);
  const fs::path fixtures = fs::path(QUIBA_SOURCE_DIR) / "tests" / "seal" / "test_root";
  const seal_test::TestRoot root(quiba_test::slurp(fixtures / "root.pem"), quiba_test::slurp(fixtures / "root-key.pem"));
  const auto pk = provenance::reg::public_key_of_seed(seal_test::seed_of(3));
  // The certificate as an editor may save it, with a byte-order mark first.
  write("cert.pem", "\xEF\xBB\xBF" + root.issue(pk, 21, "Anna", true));
  write("identity.pem", root.issue(pk, 22, "Anna Beispiel", true, 365L * 30, seal_test::kDocumentSigning));
  write("expired.pem", root.issue(pk, 23, "Anna", true, -1));
  write("chain.pem", root.pem());
  const std::vector<std::string> install = {"cert", "install", "--cert", "cert.pem", "--chain", "chain.pem",
                                            "--not-after", "2050-01-01T00:00:00Z", "--identity-cert", "identity.pem",
                                            "--identity-chain", "chain.pem", "--identity-not-after",
                                            "2050-01-01T00:00:00Z"};
  const ProcessResult r = run_program(QUIBA_SEAL_TEST_ROOT_EXE, install);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto status = nlohmann::json::parse(run_program(QUIBA_SEAL_TEST_ROOT_EXE, {"cert", "status", "--json"}).out);
  EXPECT_EQ(r.out, "Orvel-Zertifikat: gültig, bis 2050-01-01T00:00:00Z · Name im Siegel: Anna Beispiel\n"
                   "Lokales Zertifikat: bis " + status["leafNotAfter"].get<std::string>() + "\n");
  EXPECT_EQ(run_program(QUIBA_SEAL_TEST_ROOT_EXE, {"cert", "status"}).out, r.out);

  tool_out("convert", {"-size", "160x120", "gradient:#c04020-#2040c0", "p.jpg"}, dir_);
  ASSERT_EQ(run_program(QUIBA_SEAL_TEST_ROOT_EXE, {"sign", "p.jpg", "-o", "s.jpg", "--tsa", "off", "--id", "7"}).exit_code,
            0);
  // Verified where there is no local authority: the pinned root is the only anchor.
  const std::string text = run_program(QUIBA_SEAL_TEST_ROOT_EXE, {"verify", "s.jpg"}, "elsewhere").out;
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "s.jpg: Siegel gültig — Anna Beispiel, Aussteller bekannt\n");
  // The reference validator trusts both the claim signer and the identity
  // through the root.
  const auto theirs = reference_check("image/jpeg", dir_ / "s.jpg", fixtures / "root.pem");
  EXPECT_EQ(theirs["state"], "Trusted") << theirs.dump();
  EXPECT_EQ(theirs["failure"], nlohmann::json::array()) << theirs.dump();
  EXPECT_TRUE(has(theirs["success"], "cawg.x509.credential.trusted")) << theirs.dump();

  // A certificate that has expired by its own dates is refused whatever end is typed.
  std::vector<std::string> expired = install;
  expired[3] = "expired.pem";
  const ProcessResult refused = run_program(QUIBA_SEAL_TEST_ROOT_EXE, expired);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "✗ Zertifikat passt nicht zum Schlüssel, ist abgelaufen oder führt nicht zur Orvel-Root.\n");
}
#endif

#ifdef QUIBA_SEAL_TEST_ROOT_EXE
// What the reference validator says is what quiba-seal says: every format
// sealed with and without a mark id, and a seal that names its signer
// through an identity certificate, are trusted by both, without a failure.
// So are seals with a predecessor: a photo signed again (its own earlier seal
// kept), a predecessor of another user's authority (intact, its signer not
// vouched for), one whose signature is broken (kept with its fault), ones
// whose certificates have ended or not begun (recorded as validators derive
// it), and a photo's own seal kept beside an original; and certificates are
// judged at the time a stamp of a trusted authority names, the local
// authority's too after it made way for a new one.
TEST_F(SealProgram, EveryFormatWithAndWithoutIdAndAnIdentitySealAreTrustedByTheReferenceValidatorToo) {
  write_key("Anna Beispiel", 3);
  const struct {
    const char* name;
    const char* mime;
  } formats[] = {{"p.jpg", "image/jpeg"}, {"p.png", "image/png"},   {"p.webp", "image/webp"},
                 {"p.tif", "image/tiff"}, {"p.avif", "image/avif"}, {"p.heic", "image/heic"}};
  std::vector<std::pair<std::string, fs::path>> sealed;
  for (const auto& f : formats) {
    tool_out("convert", {"-size", "96x64", "gradient:#c04020-#2040c0", f.name}, dir_);
    for (const bool with_id : {true, false}) {
      const std::string out = std::string(with_id ? "id-" : "plain-") + f.name;
      std::vector<std::string> args = {"sign", f.name, "-o", out, "--tsa", "off"};
      if (with_id) args.insert(args.end(), {"--id", "00ff00ff00ff00ff"});
      const ProcessResult r = run(args);
      ASSERT_EQ(r.exit_code, 0) << out << ": " << r.err;
      sealed.emplace_back(f.mime, dir_ / out);
    }
  }
  // The identity seal: an installed certificate and an identity certificate
  // (meant for signing documents) under the tests' pinned root.
  const fs::path fixtures = fs::path(QUIBA_SOURCE_DIR) / "tests" / "seal" / "test_root";
  const seal_test::TestRoot root(quiba_test::slurp(fixtures / "root.pem"), quiba_test::slurp(fixtures / "root-key.pem"));
  const auto pk = provenance::reg::public_key_of_seed(seal_test::seed_of(3));
  write("cert.pem", root.issue(pk, 31, "Anna", true));
  write("identity.pem", root.issue(pk, 32, "Anna Beispiel", true, 365L * 30, seal_test::kDocumentSigning));
  write("chain.pem", root.pem());
  const std::vector<std::string> install = {
      "cert", "install", "--cert", "cert.pem", "--chain", "chain.pem", "--not-after", "2050-01-01T00:00:00Z",
      "--identity-cert", "identity.pem", "--identity-chain", "chain.pem", "--identity-not-after",
      "2050-01-01T00:00:00Z"};
  write_key("Anna Beispiel", 3, "identity");
  const ProcessResult installed = run_program(QUIBA_SEAL_TEST_ROOT_EXE, install, "identity");
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  ASSERT_EQ(run_program(QUIBA_SEAL_TEST_ROOT_EXE, {"sign", "p.jpg", "-o", "identity.jpg", "--tsa", "off", "--id", "7"},
                        "identity")
                .exit_code,
            0);
  sealed.emplace_back("image/jpeg", dir_ / "identity.jpg");

  // Both roots in one anchor file: the local authority and the pinned one.
  write("anchors.pem", run({"ca"}).out + root.pem());
  const std::vector<nlohmann::json> theirs = reference_checks(sealed, dir_ / "anchors.pem");
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    const std::string name = sealed[i].second.filename().string();
    EXPECT_EQ(theirs[i]["state"], "Trusted") << name << " " << theirs[i].dump();
    EXPECT_EQ(theirs[i]["failure"], nlohmann::json::array()) << name << " " << theirs[i].dump();
    const std::string home = name == "identity.jpg" ? "identity" : "qhome";
    const auto mine = nlohmann::json::parse(
        run_program(QUIBA_SEAL_TEST_ROOT_EXE, {"verify", sealed[i].second.string(), "--json"}, home).out)["files"][0];
    EXPECT_EQ(mine["state"], "trusted") << name << " " << mine.dump();
    EXPECT_EQ(mine["codes"], nlohmann::json::array()) << name;
  }
  EXPECT_EQ(nlohmann::json::parse(run_program(QUIBA_SEAL_TEST_ROOT_EXE, {"verify", "identity.jpg", "--json"},
                                              "identity").out)["files"][0]["author"],
            "Anna Beispiel");

  // Seals with a predecessor. Bob's authority is not among the anchors.
  write_key("Bob Muster", 5, "other");
  tool_out("convert", {"-size", "96x64", "gradient:#20c040-#2040c0", "bob.jpg"}, dir_);
  ASSERT_EQ(run({"sign", "bob.jpg", "--in-place", "--tsa", "off", "--id", "00ff00ff00ff0001"}, "other").exit_code, 0);
  fs::copy_file(dir_ / "id-p.png", dir_ / "inplace.png");
  const std::string intact = quiba_test::slurp(dir_ / "id-p.jpg");
  write("broken.jpg", flip_byte(intact, intact.find("xmp:iid:") + 10));
  // Predecessors whose certificates quiba-seal would not use today, made
  // here under an authority of the test's own (1985-2099): a leaf that
  // ended (1990-2020), one not yet begun, and one that ended (1989-1999)
  // but signed with a stamp of 1990 from a trusted authority.
  using seal_test::early_in;
  const seal_test::TestRoot old_ca("Old Test CA", early_in(1985), early_in(2099));
  const seal_test::DatedTsa in_1990(early_in(1985), early_in(2099), early_in(1990));
  const struct {
    const char* name;
    time_t from, to;
    std::string tsa;
  } predecessors[] = {{"expired.jpg", early_in(1990), early_in(2020), ""},
                      {"notyet.jpg", early_in(2090), early_in(2095), ""},
                      {"stamped.jpg", early_in(1989), early_in(1999), in_1990.url()}};
  long serial = 40;
  for (const auto& p : predecessors) {
    seal::SealState state;
    state.ca_cert = old_ca.pem();
    state.leaf_cert = old_ca.issue_between(pk, ++serial, "Anna Beispiel", p.from, p.to);
    seal_in_process("p.jpg", p.name, state, p.tsa);
  }
  // A local authority whose time is over (1995-2020), a seal it signed with
  // a stamp of 2000, and one signed after it made way for a new one.
  write_key("Anna Beispiel", 3, "ended");
  const seal::SealState ended =
      ended_local_authority(early_in(1995), early_in(2020), early_in(1995), early_in(2005), "ended");
  const seal_test::DatedTsa in_2000(early_in(1985), early_in(2099), early_in(2000));
  seal_in_process("p.jpg", "earlier.jpg", ended, in_2000.url());
  ASSERT_EQ(run({"sign", "p.jpg", "-o", "renewed.jpg", "--tsa", "off", "--id", "00ff00ff00ff0003"}, "ended").exit_code,
            0);
  const std::vector<std::vector<std::string>> signs = {
      {"sign", "id-p.jpg", "-o", "resealed.jpg"},
      {"sign", "inplace.png", "--in-place"},
      {"sign", "p.jpg", "-o", "from-bob.jpg", "--original", "bob.jpg"},
      {"sign", "p.jpg", "-o", "from-broken.jpg", "--original", "broken.jpg"},
      {"sign", "expired.jpg", "-o", "re-expired.jpg"},
      {"sign", "notyet.jpg", "-o", "re-notyet.jpg"},
      {"sign", "stamped.jpg", "-o", "re-stamped.jpg"},
      {"sign", "id-p.jpg", "--original", "p.png", "-o", "kept.jpg"},
  };
  for (std::vector<std::string> args : signs) {
    args.insert(args.end(), {"--tsa", "off", "--id", "00ff00ff00ff0002"});
    const ProcessResult r = run(args);
    ASSERT_EQ(r.exit_code, 0) << args[1] << ": " << r.err;
  }
  // A script's sealed save of the expired predecessor.
  ASSERT_EQ(run({"settings", "--tsa", "off"}).exit_code, 0);
  write("save.js", "//!INPUT: IN\n//!OUTPUT: OUT\nconst i = Engine.loadImage('IN');\n"
                   "i.save(OUT, {seal: {title: 'Skript'}});\ni.free();\n");
  std::vector<std::string> env = {"QUIBA_HOME=" + (dir_ / "qhome").string(), "HOME=" + (dir_ / "home").string(),
                                  std::string("QUIBA_SEAL=") + QUIBA_SEAL_EXE};
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  const ProcessResult script =
      quiba_test::run_program(QUIBA_RUN_EXE, {"save.js", "--IN=expired.jpg", "--OUT=script.jpg"}, dir_, env);
  ASSERT_EQ(script.exit_code, 0) << script.err;

  // Every authority the seals name, and both stamping authorities.
  write("chain-anchors.pem", quiba_test::slurp(dir_ / "anchors.pem") + old_ca.pem() + in_1990.pem() + in_2000.pem() +
                                 run({"ca"}, "ended").out + ended.ca_cert);
  const nlohmann::json none = nlohmann::json::array();
  const nlohmann::json untrusted = nlohmann::json::array({"signingCredential.untrusted"});
  const nlohmann::json mismatch = nlohmann::json::array({"claimSignature.mismatch"});
  const nlohmann::json expired = nlohmann::json::array({"signingCredential.expired"});
  const nlohmann::json untrusted_expired = nlohmann::json::array({"signingCredential.untrusted", "signingCredential.expired"});
  const auto each = [](std::initializer_list<nlohmann::json> lists) {
    nlohmann::json out = nlohmann::json::array();
    for (const nlohmann::json& l : lists) out.push_back(l);
    return out;
  };
  const struct {
    const char* name;
    const char* mime;
    const char* theirs;            // the reference's state
    nlohmann::json failure;        // its failure codes
    nlohmann::json recorded;       // per ingredient, the failure codes it records
    nlohmann::json delta;          // per ingredient, the failure codes of validating it now
    const char* mine;              // quiba-seal's state
    std::vector<std::string> predecessors;  // their states
  } chains[] = {
      {"resealed.jpg", "image/jpeg", "Trusted", none, each({none}), each({none}), "trusted", {"trusted"}},
      {"inplace.png", "image/png", "Trusted", none, each({none}), each({none}), "trusted", {"trusted"}},
      {"from-bob.jpg", "image/jpeg", "Valid", untrusted, each({none}), each({untrusted}), "valid", {"valid"}},
      {"broken.jpg", "image/jpeg", "Invalid", mismatch, nullptr, nullptr, "invalid", {}},
      {"from-broken.jpg", "image/jpeg", "Trusted", none, each({mismatch}), each({none}), "trusted", {"invalid"}},
      // Judged now, a leaf outside its validity: the record of a seal made
      // from one names it as the reference derives it, so that the new seal
      // stays valid (its predecessor's signer unconfirmed).
      {"expired.jpg", "image/jpeg", "Invalid", untrusted_expired, nullptr, nullptr, "invalid", {}},
      {"re-expired.jpg", "image/jpeg", "Valid", untrusted, each({expired}), each({untrusted}), "valid", {"invalid"}},
      {"re-notyet.jpg", "image/jpeg", "Valid", untrusted, each({expired}), each({untrusted}), "valid", {"invalid"}},
      {"script.jpg", "image/jpeg", "Valid", untrusted, each({expired}), each({untrusted}), "valid", {"invalid"}},
      // Judged at the stamped time of a trusted authority: trusted, and so is
      // a seal made from it (whose record names what a verifier without
      // that authority finds).
      {"stamped.jpg", "image/jpeg", "Trusted", none, nullptr, nullptr, "trusted", {}},
      {"re-stamped.jpg", "image/jpeg", "Trusted", none, each({expired}), each({none}), "trusted", {"invalid"}},
      // The photo's own seal kept beside an unsealed original.
      {"kept.jpg", "image/jpeg", "Trusted", none, each({none, none}), each({none, none}), "trusted", {"trusted"}},
      // The seals of a local authority before and after it made way.
      {"earlier.jpg", "image/jpeg", "Trusted", none, nullptr, nullptr, "trusted", {}},
      {"renewed.jpg", "image/jpeg", "Trusted", none, nullptr, nullptr, "trusted", {}},
  };
  std::vector<std::pair<std::string, fs::path>> files;
  for (const auto& c : chains) files.emplace_back(c.mime, dir_ / c.name);
  const std::vector<nlohmann::json> verdicts = reference_checks(files, dir_ / "chain-anchors.pem");
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& c = chains[i];
    const nlohmann::json& theirs = verdicts[i];
    SCOPED_TRACE(std::string(c.name) + " " + theirs.dump());
    EXPECT_EQ(theirs["state"], c.theirs);
    EXPECT_EQ(theirs["failure"], c.failure);
    if (!c.recorded.is_null()) {
      nlohmann::json recorded = nlohmann::json::array(), delta = nlohmann::json::array();
      for (const auto& ingredient : theirs["ingredients"]) recorded.push_back(ingredient["failure"]);
      bool validated = false;
      for (const auto& d : theirs["deltas"]) {
        delta.push_back(d["failure"]);
        validated = validated || has(d["success"], "ingredient.manifest.validated");
      }
      EXPECT_EQ(recorded, c.recorded);
      EXPECT_EQ(delta, c.delta);
      EXPECT_TRUE(validated);
    }
    const auto mine = nlohmann::json::parse(
        run_program(QUIBA_SEAL_TEST_ROOT_EXE, {"verify", files[i].second.string(), "--anchor", "chain-anchors.pem", "--json"})
            .out)["files"][0];
    EXPECT_EQ(mine["state"], c.mine) << mine.dump();
    EXPECT_EQ(mine["codes"], c.failure);
    std::vector<std::string> states;
    for (const auto& p : mine["predecessors"]) states.push_back(p["state"]);
    EXPECT_EQ(states, c.predecessors);
  }
}
#endif

TEST_F(SealProgram, RefusesArgumentsThatAreNotUtf8) {
  const ProcessResult r = run({"verify", "a\xFF"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "✗ Argument ist kein gültiges UTF-8\n");
}

#endif
