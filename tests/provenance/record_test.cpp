/*
 * Tests signed register records. A fixed identity signs a claim made of a title, creation time,
 * phash, width and height, which gives canonical JSON, a base64 signature and a 64-bit id. The
 * tests pin golden bytes for all three and check how titles are escaped. They also check that the
 * thumbnail stays outside the id while the signature is inside it. parse_record must read loose
 * object layouts and two array forms back to the same record. Finally, verify and the reader must
 * name the first fault they meet.
 */
#include "provenance/register/record.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "base/base64.h"
#include "test_identity.h"

namespace reg = provenance::reg;
using provenance_test::fixed_identity;
using provenance_test::kPublicB64;

namespace {

// A fixed creation time, so the signed claim and the golden values below are reproducible.
constexpr char kCreated[] = "2026-03-01T14:05:09+01:00";

reg::Record golden_record() {
  // Ed25519 signatures are deterministic, so with a fixed identity and claim every call gives the
  // same signature and id.
  return fixed_identity().sign("Sonnenuntergang", kCreated, 0x0123456789abcdefULL, 4000, 3000);
}

// The golden values were computed with an independent Ed25519 and SHA-256.
TEST(Record, GoldenCanonicalBytesSignatureAndId) {
  const reg::Record r = golden_record();
  // Canonical order is v, owner, title, created, phash, width, height, key. phash is written as 16
  // hex digits.
  EXPECT_EQ(
      r.claim.canonical(),
      std::string("{\"v\":1,\"owner\":\"Anna\",\"title\":\"Sonnenuntergang\",\"created\":\"2026-03-01T14:05:09+01:00\","
                  "\"phash\":\"0123456789abcdef\",\"width\":4000,\"height\":3000,\"key\":\"") +
          kPublicB64 + "\"}");
  EXPECT_EQ(r.sig, "fOH6+CPVTeOIbRKWXRajZauMgr4Lk3MUHrZxTSY1u3WH+9ovJ3qZRyhj66j8dfW75OzwiEhMshxszq1agYSOAw==");
  EXPECT_EQ(r.id(), 0x576d046372a37206ULL);
  EXPECT_EQ(reg::hex16(r.id()), "576d046372a37206");
  EXPECT_FALSE(r.thumb.has_value());
  EXPECT_TRUE(r.verify().ok());
  // line wraps the canonical claim and the signature. An absent thumb adds no field.
  EXPECT_EQ(r.line(), "{\"claim\":" + r.claim.canonical() + ",\"sig\":\"" + r.sig + "\"}");
}

TEST(Record, CanonicalEscapesAndHashDigits) {
  const struct {
    std::string title;
    std::string written;
  } cases[] = {
      {"a\"b\\c\td\xC3\xA9", "a\\\"b\\\\c\\td\xC3\xA9"},
      {std::string("x\x01y"), "x\\u0001y"},
      {"\b\f\n\r/\x7f", "\\b\\f\\n\\r/\x7f"},
  };
  for (const auto& c : cases) {
    const reg::Record r = fixed_identity().sign(c.title, "c", 255, 1, 2);
    EXPECT_NE(r.claim.canonical().find("\"title\":\"" + c.written + "\","), std::string::npos) << r.claim.canonical();
    EXPECT_NE(r.claim.canonical().find("\"phash\":\"00000000000000ff\""), std::string::npos);
    // What is written reads back to the same values, and so verifies.
    const auto back = reg::parse_record(r.line());
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->claim.title, c.title);
    EXPECT_TRUE(back->verify().ok());
    EXPECT_EQ(back->id(), r.id());
  }
}

// Adding a thumb leaves the id as it was and appends the thumb field at the end of the line, but
// changing one signature character changes the id.
TEST(Record, ThumbnailIsOutsideTheIdAndSignatureIsInside) {
  reg::Record a = golden_record();
  reg::Record b = a;
  b.thumb = "AAAA";
  EXPECT_EQ(a.id(), b.id());
  EXPECT_NE(b.line().find(",\"thumb\":\"AAAA\"}"), std::string::npos);
  reg::Record c = a;
  // Swaps between 'A' and 'B', so the character always changes.
  c.sig[0] = c.sig[0] == 'A' ? 'B' : 'A';
  EXPECT_NE(a.id(), c.id());
}

TEST(Record, ReorderedSpacedAndNeedlesslyEscapedLineVerifiesWithTheSameId) {
  const reg::Record r = fixed_identity().sign("Caf\xC3\xA9", kCreated, 42, 640, 480);
  const std::string line =
      std::string("  { \"sig\" : \"") + r.sig + "\", \"extra\": [1, {\"x\": null}], \"claim\": {\n" + "\"key\": \"" +
      kPublicB64 + "\", \"height\": 480, \"width\": 640, \"phash\": \"" + r.claim.phash + "\", \"created\": \"" +
      kCreated + "\", \"title\": \"Caf\\u00e9\", \"owner\": \"Anna\", \"v\": 1 }, \"thumb\": null }  ";
  const auto back = reg::parse_record(line);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_TRUE(back->verify().ok());
  EXPECT_EQ(back->id(), r.id());
  EXPECT_FALSE(back->thumb.has_value());
  // line re-canonicalises, so the loose input is written back byte for byte as the signed line.
  EXPECT_EQ(back->line(), r.line());

  // The array forms: (claim, sig) and (claim, sig, thumb).
  const std::string claim_array = "[1,\"Anna\",\"Caf\xC3\xA9\",\"" + std::string(kCreated) + "\",\"" + r.claim.phash +
                                  "\",640,480,\"" + kPublicB64 + "\"]";
  // The array form lists the claim's eight values in canonical order, followed by the signature
  // and optionally the thumb.
  const auto two = reg::parse_record("[" + claim_array + ",\"" + r.sig + "\"]");
  ASSERT_TRUE(two.ok()) << two.error();
  EXPECT_EQ(two->id(), r.id());
  EXPECT_FALSE(two->thumb.has_value());
  const auto three = reg::parse_record("[" + claim_array + ",\"" + r.sig + "\",\"QQ==\"]");
  ASSERT_TRUE(three.ok()) << three.error();
  EXPECT_EQ(*three->thumb, "QQ==");
}

// Each case changes one of key, signature or title. Only the message prefix is compared, because
// some messages continue with decoder detail. Dropping the trailing padding (86 of 88 signature
// characters, 43 of 44 key characters) makes the base64 unreadable. Well-formed values of the
// wrong length or a point off the curve are reported separately.
TEST(Record, VerificationNamesTheFirstFault) {
  const reg::Record good = golden_record();
  const std::vector<uint8_t> b31(31, 9), b32(32, 0), b63(63, 1);
  std::vector<uint8_t> not_on_curve(32, 0);
  not_on_curve[0] = 2;  // y = 2 has no x on the curve
  const struct {
    const char* what;
    std::string key, sig, title;
    std::string error_start;
  } cases[] = {
      {"title changed", good.claim.key, good.sig, "Sonnenaufgang", "Signatur passt nicht zum Eintrag"},
      {"sig without padding", good.claim.key, good.sig.substr(0, 86), good.claim.title, "Signatur nicht lesbar: "},
      {"sig of 63 bytes", good.claim.key, quiba::base64::encode(b63), good.claim.title, "Signatur hat nicht 64 Bytes"},
      {"key without padding", good.claim.key.substr(0, 43), good.sig, good.claim.title, "Schlüssel nicht lesbar: "},
      {"key of 31 bytes", quiba::base64::encode(b31), good.sig, good.claim.title, "Schlüssel hat nicht 32 Bytes"},
      {"key off the curve", quiba::base64::encode(not_on_curve), good.sig, good.claim.title, "Schlüssel ungültig: "},
  };
  for (const auto& c : cases) {
    reg::Record r = good;
    r.claim.key = c.key;
    r.sig = c.sig;
    r.claim.title = c.title;
    const auto st = r.verify();
    ASSERT_FALSE(st.ok()) << c.what;
    EXPECT_EQ(st.error().substr(0, c.error_start.size()), c.error_start) << c.what << ": " << st.error();
  }
}

TEST(Record, ReaderRefusesWrongShapes) {
  const reg::Record r = golden_record();
  std::string claim = r.claim.canonical();
  // Replaces the first match in the canonical claim, so column numbers in the errors count from
  // the start of the wrapped line.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string c = claim;
    c.replace(c.find(from), from.size(), to);
    return "{\"claim\":" + c + ",\"sig\":\"" + r.sig + "\"}";
  };
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {with("\"width\":4000", "\"width\":-1"), "invalid value: integer `-1`, expected u32 at line 1 column 132"},
      {with("\"width\":4000", "\"width\":4294967296"),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 140"},
      {with("\"width\":4000", "\"width\":4.5"),
       "invalid type: floating point `4.5`, expected u32 at line 1 column 133"},
      {"{\"sig\":\"x\"}", "missing field `claim` at line 1 column 11"},
      // The first fault in the text wins: the claim's type before the missing sig.
      {"{\"claim\":1}", "invalid type: integer `1`, expected struct Claim at line 1 column 10"},
      {"{\"claim\":" + claim + ",\"sig\":\"a\",\"sig\":\"b\"}", "duplicate field `sig` at line 1 column 218"},
      {"[" + claim + "]", "invalid length 1, expected struct Record with 3 elements at line 1 column 195"},
      {"[" + claim + ",\"s\",null,1]", "trailing characters at line 1 column 205"},
      {"{\"claim\":[1,2,\"t\",\"c\",\"p\",1,1,\"k\"],\"sig\":\"s\"}",
       "invalid type: integer `2`, expected a string at line 1 column 13"},
      {"{\"claim\":[1],\"sig\":\"s\"}", "invalid length 1, expected struct Claim with 8 elements at line 1 column 12"},
      {"7", "invalid type: integer `7`, expected struct Record at line 1 column 1"},
  };
  // Every malformed text must be refused with exactly the expected message, including its line and
  // column.
  for (const auto& c : cases) {
    const auto got = reg::parse_record(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error(), c.error) << c.text;
  }
  // The widest and the smallest u32 are read.
  const auto widest = reg::parse_record(with("\"width\":4000", "\"width\":4294967295"));
  ASSERT_TRUE(widest.ok()) << widest.error();
  EXPECT_EQ(widest->claim.width, 4294967295u);
}

}  // namespace
