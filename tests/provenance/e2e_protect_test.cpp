// The protect, verify and seal example scripts run by quiba-run over a
// generated photo and scratch homes: the register line with its thumbnail,
// the filled EXIF fields, the verdict, the refusals of a second protect, and
// the seal that names the register entry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>

#include "base/base64.h"
#include "common/run_exe.h"
#include "ops/codecs/io.h"
#include "provenance/register/record.h"

#ifdef QUIBA_RUN_EXE

namespace fs = std::filesystem;
using quiba_test::ProcessResult;

namespace {

// Example scripts are run from the source tree, so these tests cover the shipped scripts.
const std::string kExamples = std::string(QUIBA_SOURCE_DIR) + "/examples/";

class ProtectScripts : public quiba_test::QuibaRunTest {
 protected:
  // Every test starts from photo.jpg: 640 × 480 seeded noise, tinted, saved as JPEG at quality 92.
  // The //!OUTPUT header makes OUT a parameter given as --OUT.
  void SetUp() override {
    QuibaRunTest::SetUp();
    write("photo.js",
          "//!OUTPUT: OUT\nconst i = Engine.createNoise(640, 480, {scale: 48, seed: 7});\n"
          "i.tint('tomato', 0.4); i.save(OUT, {quality: 92}); i.free();\n");
    const ProcessResult made = run_in("a", {"photo.js", "--OUT=photo.jpg"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }
  // home picks the QUIBA_HOME directory, so "a", "b" and "c" act as separate devices with separate
  // registers and keys. QUIBA_SEAL is set only when the seal program is built. PATH is passed on
  // only if this process has one.
  ProcessResult run_in(const std::string& home, const std::vector<std::string>& args) const {
    std::vector<std::string> env = {"QUIBA_HOME=" + (dir_ / home).string(), "HOME=" + (dir_ / "nohome").string()};
#ifdef QUIBA_SEAL_EXE
    env.push_back(std::string("QUIBA_SEAL=") + QUIBA_SEAL_EXE);
#endif
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    return quiba_test::run_program(QUIBA_RUN_EXE, args, dir_, env);
  }
  fs::path register_of(const std::string& home) const { return dir_ / home / "provenance" / "register.jsonl"; }
};

TEST_F(ProtectScripts, ProtectRegistersVerifyMatchesAndASecondProtectIsRefused) {
  const ProcessResult p =
      run_in("a", {kExamples + "protect.js", "--IN=photo.jpg", "--OUT=out.jpg", "--TITLE=Hafen", "--OWNER=Anna Test"});
  ASSERT_EQ(p.exit_code, 0) << p.err;
  std::smatch m;
  // The id is 16 lower-case hex digits. It is captured to compare with the register, the verdict
  // and later refusals.
  ASSERT_TRUE(std::regex_search(p.err, m,
                                std::regex("protected as ([0-9a-f]{16}) \\(PSNR [0-9.]+ dB\\), EXIF "
                                           "filled: Artist, Copyright\n")))
      << p.err;
  const std::string id = m[1];

  // One register line, signed, with a 256 × 192 JPEG thumbnail.
  const std::string reg_text = quiba_test::slurp(register_of("a"));
  // Exactly one newline means exactly one record. The trailing newline is cut off before parsing.
  ASSERT_EQ(std::count(reg_text.begin(), reg_text.end(), '\n'), 1) << reg_text;
  const auto record = provenance::reg::parse_record(reg_text.substr(0, reg_text.size() - 1));
  ASSERT_TRUE(record.ok()) << record.error();
  EXPECT_TRUE(record->verify().ok());
  EXPECT_EQ(provenance::reg::hex16(record->id()), id);
  EXPECT_EQ(record->claim.title, "Hafen");
  EXPECT_EQ(record->claim.owner, "Anna Test");
  EXPECT_EQ(record->claim.width, 640u);
  ASSERT_TRUE(record->thumb.has_value());
  const auto jpeg = quiba::base64::decode(*record->thumb);
  ASSERT_TRUE(jpeg.ok());
  const auto thumb = ops::io::read_image_from_bytes(*jpeg);
  ASSERT_TRUE(thumb.ok());
  // 256 × 192 keeps the 4:3 shape of the 640 × 480 photo.
  EXPECT_EQ(thumb->width, 256u);
  EXPECT_EQ(thumb->height, 192u);

  // The saved copy carries the mark and the filled EXIF fields.
  const ProcessResult v = run_in("a", {kExamples + "verify.js", "--IN=out.jpg"});
  ASSERT_EQ(v.exit_code, 0) << v.err;
  ASSERT_TRUE(std::regex_search(
      v.err, m,
      std::regex("Registriert und gültig signiert; das Bild entspricht dem registrierten Original\\.\nid " + id +
                 ", hash distance ([0-9]+), owner Anna Test, own key: true\nseal: none\n")))
      << v.err;
  // The marked copy's hash may differ from the claimed one by at most 10 bits and still match.
  EXPECT_LE(std::stoi(m[1]), 10);
  write("exif.js",
        "//!INPUT: IN\nconst e = Engine.loadImage(IN).getMeta('exif');\n"
        "console.log(e.Artist + ' | ' + e.Copyright);\n");
  const ProcessResult e = run_in("a", {"exif.js", "--IN=out.jpg"});
  ASSERT_EQ(e.exit_code, 0) << e.err;
  EXPECT_TRUE(std::regex_search(e.err, std::regex("^Anna Test \\| © 20[0-9]{2} Anna Test\n"))) << e.err;

  // Protecting the marked copy again: under the same register, and under
  // another home whose register does not know the id.
  const ProcessResult again = run_in("a", {kExamples + "protect.js", "--IN=out.jpg", "--OUT=again.jpg"});
  // Under the same home the refusal says the id is in its own register. The register stays
  // unchanged, and no output file is written.
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("Dieses Foto ist schon geschützt (Kennung " + id + ", im eigenen Register)."),
            std::string::npos)
      << again.err;
  EXPECT_EQ(quiba_test::slurp(register_of("a")), reg_text);
  EXPECT_FALSE(fs::exists(dir_ / "again.jpg"));
  // Home b has no register holding the id, so the message calls the mark someone else's, and b's
  // register file is never created.
  const ProcessResult foreign =
      run_in("b", {kExamples + "protect.js", "--IN=out.jpg", "--OUT=again.jpg", "--OWNER=Berta Test"});
  EXPECT_EQ(foreign.exit_code, 1);
  EXPECT_NE(foreign.err.find("Dieses Foto trägt bereits eine Kennung (" + id +
                             ") — es ist schon jemandes geschütztes Bild. Nicht noch einmal markiert; wem es "
                             "gehört, sagt img.verify()."),
            std::string::npos)
      << foreign.err;
  EXPECT_FALSE(fs::exists(register_of("b")));

  // Another device verifies against the first one's register passed as an
  // export: registered and validly signed, the verdict without members of
  // its own.
  write("verify_export.js",
        "//!INPUT: IN\n//!PARAM: REG:string=none\nconst v = Engine.loadImage(IN).verify({registers: [REG]});\n"
        "console.log(v.registered, v.signatureValid, 'ownKey' in v, v.owner);\n"
        "console.log(JSON.stringify(Engine.loadImage(IN).verify({registers: 'nope'}).registered));\n");
  const ProcessResult ve = run_in("b", {"verify_export.js", "--IN=out.jpg", "--REG=" + register_of("a").string()});
  EXPECT_EQ(ve.exit_code, 0) << ve.err;
  // A verdict against an export register has no ownKey member at all, rather than ownKey false.
  EXPECT_NE(ve.err.find("true true false Anna Test\nfalse\n"), std::string::npos) << ve.err;
}

TEST_F(ProtectScripts, CopyrightFillsOnlyBlankFields) {
  write("fill.js", R"(//!INPUT: IN
Engine.provenance.init("Anna Test");
const base = Engine.loadImage(IN);
const a = base.clone();
a.mergeMeta("exif", { Artist: "Bob", Copyright: "\0\0", DateTimeOriginal: "2019:07:14 10:00:00" });
const ra = a.protect({ title: "A" });
console.log(Object.keys(ra).join(","), JSON.stringify(ra.exifAdded), a.getMeta("exif").Copyright);
const b = base.clone();
const rb = b.protect({ title: "B", copyright: false });
console.log(JSON.stringify(rb.exifAdded), JSON.stringify([b.getMeta("exif").Artist ?? null, b.getMeta("exif").Copyright ?? null]));
)");
  const ProcessResult r = run_in("c", {"fill.js", "--IN=photo.jpg"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Only the first two lines of stderr are compared. The expected text also fixes the order of the
  // members of protect's result.
  EXPECT_EQ(r.err.substr(0, r.err.find('\n', r.err.find('\n') + 1) + 1),
            "created,fingerprint,id,owner,psnr,title,exifAdded [\"Copyright\"] © 2019 Anna Test\n[] [null,null]\n")
      << r.err;
}

#ifdef QUIBA_SEAL_EXE
TEST_F(ProtectScripts, SealedSaveNamesTheRegisterEntry) {
  // The seal settings are changed under home a before seal.js runs there.
  const ProcessResult settings =
      quiba_test::run_program(QUIBA_SEAL_EXE, {"settings", "--tsa", "off"}, dir_,
                              std::vector<std::string>{"QUIBA_HOME=" + (dir_ / "a").string()});
  ASSERT_EQ(settings.exit_code, 0) << settings.err;
  const ProcessResult s =
      run_in("a", {kExamples + "seal.js", "--IN=photo.jpg", "--OUT=sealed.jpg", "--TITLE=Hafen", "--OWNER=Anna Test"});
  ASSERT_EQ(s.exit_code, 0) << s.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(s.err, m, std::regex("protected as ([0-9a-f]{16})\n"))) << s.err;
  // The seal program's JSON report on sealed.jpg must carry the register id printed by seal.js,
  // the title, and AI training not allowed.
  const ProcessResult v = quiba_test::run_program(QUIBA_SEAL_EXE, {"verify", "sealed.jpg", "--json"}, dir_,
                                                  std::vector<std::string>{"QUIBA_HOME=" + (dir_ / "a").string()});
  const nlohmann::json report = nlohmann::json::parse(v.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << v.out << v.err;
  const nlohmann::json& file = report["files"][0];
  EXPECT_EQ(file["registerId"], m[1].str()) << file;
  EXPECT_EQ(file["title"], "Hafen");
  EXPECT_EQ(file["aiTraining"], "notAllowed");

  const ProcessResult check = run_in("a", {kExamples + "verify.js", "--IN=sealed.jpg"});
  ASSERT_EQ(check.exit_code, 0) << check.err;
  EXPECT_NE(check.err.find("Registriert und gültig signiert"), std::string::npos) << check.err;
  // verify.js prints the seal state exactly as the seal program's report gives it, followed by the
  // register id.
  EXPECT_NE(check.err.find("seal: " + file["state"].get<std::string>() + ", register id " + m[1].str()),
            std::string::npos)
      << check.err;
}
#endif

}  // namespace

#endif
