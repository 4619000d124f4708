// The German lines for each kind of result.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/run_exe.h"
#include "seal/entry.h"

namespace {

std::string human(const char* json) { return seal::human_text(nlohmann::ordered_json::parse(json)); }

}  // namespace

TEST(SealHumanText, ByAction) {
  const struct {
    const char* result;
    const char* text;
  } cases[] = {
      {R"({"action":"ca","pem":"-----BEGIN CERTIFICATE-----\nAA\n-----END CERTIFICATE-----\n"})",
       "-----BEGIN CERTIFICATE-----\nAA\n-----END CERTIFICATE-----\n"},
      {R"({"action":"ca"})", ""},
      {R"({"action":"sign","file":"out.jpg","bytes":1200,"added":-3})", "✓ gesiegelt: out.jpg (-3 Byte)\n"},
      {R"({"action":"sign","added":17})", "✓ gesiegelt:  (+17 Byte)\n"},
      {R"({"action":"settings","aiTraining":"unspecified","tsaUrl":"http://t"})",
       "KI-Training: keine Angabe · Zeitstempel: http://t\n"},
      {R"({"action":"settings","aiTraining":"whatever","tsaUrl":7})", "KI-Training: nicht erlaubt · Zeitstempel: aus\n"},
      {R"({"state":"valid","notAfter":"2031-01-01T00:00:00Z","identity":{"state":"renew","subject":"Anna B"},"action":"cert"})",
       "Orvel-Zertifikat: gültig, bis 2031-01-01T00:00:00Z · Name im Siegel: Anna B\n"},
      {R"({"state":"renew","notAfter":"","identity":{"state":"valid"},"action":"cert"})",
       "Orvel-Zertifikat: läuft bald ab — neu holen (quiba-seal cert install) · Name im Siegel: ?\n"},
      {R"({"state":"invalid","notAfter":"x","identity":{"state":"invalid","subject":"A"},"action":"cert"})",
       "Orvel-Zertifikat: unbrauchbar (abgelaufen oder andere Root) — neu holen, bis x · ohne Namen (keine Einwilligung)\n"},
      {R"({"state":"none","leafNotAfter":"2036-05-01T10:00:00Z","action":"cert"})",
       "Orvel-Zertifikat: keins — Siegel mit eigener lokaler CA · ohne Namen (keine Einwilligung)\n"
       "Lokales Zertifikat: bis 2036-05-01T10:00:00Z\n"},
      {R"({"action":"inspect","present":false,"state":"none","x":"ä"})",
       "{\"action\":\"inspect\",\"present\":false,\"state\":\"none\",\"x\":\"ä\"}\n"},
      {R"({"action":5,"a":1})", "{\"action\":5,\"a\":1}\n"},
      {R"({"action":"verify","files":{}})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(human(c.result), c.text) << c.result;
}

TEST(SealHumanText, VerifyBlocks) {
  const std::string text = human(R"({"action":"verify","files":[
    {"present":false,"state":"none","file":"a.gif"},
    {"present":true,"state":"trusted","generator":"ZUD Quendra 1.3.0","signed":"2026-12-16T07:19:53+00:00",
     "author":"Anna","aiGenerated":true,"timestamped":true,"aiTraining":"notAllowed",
     "predecessors":[{"generator":"Cam 1","signer":"Bob","valid":true},{"author":"Eve","valid":false},{}],"file":"b.jpg"},
    {"present":true,"state":"valid","generator":null,"author":"Anna","aiTraining":"allowed","file":"c.jpg"},
    {"present":true,"state":"invalid","message":"broken","file":"d.jpg"},
    {"present":false,"state":"error","message":"Einstellungen: x","file":"e.jpg"},
    {"file":"f.jpg","state":"error","message":"No such file or directory"}]})");
  EXPECT_EQ(text,
            "a.gif: kein Siegel\n"
            "b.jpg: Siegel gültig — Anna, Aussteller bekannt\n"
            "  Programm: ZUD Quendra 1.3.0 · gesiegelt 2026-12-16T07:19:53+00:00 (Zeitstempel)\n"
            "  KI-erzeugt (laut Siegel)\n"
            "  KI-Training: nicht erlaubt\n"
            "  Vorgänger: Cam 1 — Bob\n"
            "  Vorgänger: ? — Eve (Siegel ungültig)\n"
            "  Vorgänger: ? — ? (Siegel ungültig)\n"
            "c.jpg: Siegel gültig — Anna, ohne Orvel-Zertifikat gesiegelt: Aussteller nicht bestätigt\n"
            "  Programm:  · gesiegelt \n"
            "  KI-Training: erlaubt\n"
            "d.jpg: Siegel UNGÜLTIG — Datei oder Siegel wurde verändert\n"
            "e.jpg: Fehler — Einstellungen: x\n"
            "f.jpg: Fehler — No such file or directory\n");
}

// An invalid seal whose failures all say that a certificate was outside its
// validity (with the want of trust that follows) is told apart from a
// changed file; any other failure among them, or a seal that could not be
// read, keeps the words for a change.
TEST(SealHumanText, AnInvalidSealOutOfTimeIsNotCalledChanged) {
  const std::string out_of_time = "x.jpg: Siegel UNGÜLTIG — Zertifikat abgelaufen oder noch nicht gültig\n";
  const std::string changed = "x.jpg: Siegel UNGÜLTIG — Datei oder Siegel wurde verändert\n";
  const struct {
    const char* entry;
    const std::string& line;
  } cases[] = {
      {R"("codes":["signingCredential.untrusted","signingCredential.expired"])", out_of_time},
      {R"("codes":["signingCredential.expired"])", out_of_time},
      {R"("codes":["claimSignature.outsideValidity","signingCredential.untrusted"])", out_of_time},
      {R"("codes":["signingCredential.untrusted","signingCredential.expired","cawg.x509.credential.untrusted"])",
       out_of_time},
      {R"("codes":["signingCredential.untrusted","signingCredential.expired","assertion.dataHash.mismatch"])", changed},
      {R"("codes":["claimSignature.outsideValidity","assertion.bmffHash.mismatch"])", changed},
      {R"("codes":["signingCredential.expired","cawg.x509.signature.mismatch"])", changed},
      {R"("codes":["signingCredential.expired",7])", changed},
      {R"("codes":["signingCredential.untrusted"])", changed},
      {R"("codes":[])", changed},
      {R"("message":"JUMBF box too short")", changed},
  };
  for (const auto& c : cases) {
    const std::string text =
        human(("{\"action\":\"verify\",\"files\":[{\"present\":true,\"state\":\"invalid\"," + std::string(c.entry) +
               ",\"file\":\"x.jpg\"}]}").c_str());
    EXPECT_EQ(text, c.line) << c.entry;
  }
  // The other states keep their lines whatever the codes.
  EXPECT_EQ(human(R"({"action":"verify","files":[{"present":true,"state":"valid",
    "codes":["signingCredential.expired"],"author":"A","file":"x.jpg"}]})"),
            "x.jpg: Siegel gültig — A, ohne Orvel-Zertifikat gesiegelt: Aussteller nicht bestätigt\n");
}

// A predecessor's line tells a trusted seal, an intact one whose signer no
// anchor vouches for, and an invalid one apart.
TEST(SealHumanText, PredecessorLinesTellTheirThreeStatesApart) {
  const std::string text = human(R"({"action":"verify","files":[
    {"present":true,"state":"valid","generator":"G","author":"Bob","file":"b.jpg","predecessors":[
      {"generator":"Q 1","author":"Anna","valid":true,"state":"trusted"},
      {"generator":"Q 1","author":"Carl","valid":true,"state":"valid"},
      {"generator":"Q 1","author":"Eve","valid":false,"state":"invalid"}]}]})");
  EXPECT_EQ(text,
            "b.jpg: Siegel gültig — Bob, ohne Orvel-Zertifikat gesiegelt: Aussteller nicht bestätigt\n"
            "  Programm: G · gesiegelt \n"
            "  Vorgänger: Q 1 — Anna\n"
            "  Vorgänger: Q 1 — Carl (Aussteller nicht bestätigt)\n"
            "  Vorgänger: Q 1 — Eve (Siegel ungültig)\n");
}

TEST(SealEntry, OutputFormsAndStatus) {
  // These calls fail before any file is touched; the folder is a scratch one all the same.
  const auto dir = quiba_test::fresh_test_dir("quiba_seal_entry");
  setenv("QUIBA_HOME", dir.c_str(), 1);
  const seal::EntryOutput none = seal::seal_entry({});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out.rfind("quiba-seal — digitales Siegel (C2PA) für ZUD Quendra\n", 0), 0u);
  // Errors with non-ASCII characters stay UTF-8 in the JSON form.
  const seal::EntryOutput json = seal::seal_entry({"settings", "--json", "--enabled", "ja"});
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.out, "{\"error\":\"--enabled on|off\"}\n");
  const seal::EntryOutput bad = seal::seal_entry({"sign", "x", "--json", "--source", "Füße"});
  EXPECT_EQ(bad.out, "{\"error\":\"--source: \\\"Füße\\\" — erlaubt sind capture, ai, digital\"}\n");
  EXPECT_EQ(bad.err, "");
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  unsetenv("QUIBA_HOME");
  std::filesystem::remove_all(dir);
}
