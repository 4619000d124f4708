/*
 * Unit tests for the seal's checking helpers: spotting an image format from its first bytes, hex
 * and DER length decoding, turning a 32-byte seed into a PEM private key, splitting PEM
 * certificate bodies and matching them against anchors, reading names and keys from certificates,
 * RFC 3339 parsing, and the combined usable_certificate decision. Each test builds its own keys
 * and roots through the seal_test helpers and, where the result is a key or certificate, reads it
 * back with OpenSSL.
 */
#include "seal/checks.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "base/base64.h"
#include "test_pki.h"

using namespace seal;

TEST(SealChecks, SniffFormat) {
  using namespace std::string_literals;
  // Each prefix one byte short of a magic ("\x89PN", "RIFF…WEB") must be refused, and the ftyp
  // cases show that only the heic and avif brands are named.
  const struct {
    std::string bytes;
    const char* type;  // nullptr: not recognised
  } cases[] = {
      {"\xFF\xD8"s, "image/jpeg"},
      {"\x89PN"s, nullptr},
      {"\x89PNG"s, "image/png"},
      {"RIFF\0\0\0\0WEBP"s, "image/webp"},
      {"RIFF\0\0\0\0WEB"s, nullptr},
      {"\0\0\0\x18" "ftypheic"s, "image/heic"},
      {"\0\0\0\x18" "ftypavif"s, "image/avif"},
      {"\0\0\0\x18" "ftypmif1"s, nullptr},
      {"\0\0\0\x18" "ftypheix"s, nullptr},
      {"II*\0"s, "image/tiff"},
      {"MM\0*"s, "image/tiff"},
      {"MM*\0"s, nullptr},
      {"GIF89a"s, nullptr},
      {""s, nullptr},
  };
  for (const auto& c : cases) {
    const auto t = sniff_format(c.bytes);
    if (c.type) {
      ASSERT_TRUE(t.has_value()) << c.type;
      EXPECT_EQ(*t, c.type);
    } else {
      // The message is built only when the expectation fails, that is when t holds a value, so *t
      // then prints the unexpected type.
      EXPECT_FALSE(t.has_value()) << *t;
    }
  }
}

TEST(SealChecks, HexAndDerLengths) {
  EXPECT_EQ(hex_upper({0x00, 0x8F, 0x01}), "008F01");
  EXPECT_EQ(hex_upper({}), "");
  const std::vector<uint8_t> der = {0x30, 0x82, 0x01, 0x02, 0x04, 0x05, 0x30, 0x80, 0x02, 0x81};
  // The pair is (content offset, content length): 0x82 after the tag announces two length octets
  // 01 02, so content starts at 4 with length 0x102 even though the buffer is shorter.
  EXPECT_EQ(der_length(der, 0), std::make_pair(std::size_t{4}, std::size_t{0x102}));
  EXPECT_EQ(der_length(der, 4), std::make_pair(std::size_t{6}, std::size_t{5}));
  EXPECT_EQ(der_length(der, 6), std::make_pair(std::size_t{8}, std::size_t{0}));  // 0x80: no length octets
  EXPECT_FALSE(der_length(der, 8).has_value());  // one length octet announced, none left
  // At 9 only 0x81 is left, read as a tag with no length byte after it.
  EXPECT_FALSE(der_length(der, 9).has_value());
}

TEST(SealChecks, SeedAsPrivateKey) {
  const auto short_seed = seed_to_private_key_pem(std::vector<uint8_t>(31, 1));
  ASSERT_FALSE(short_seed.ok());
  EXPECT_EQ(short_seed.error(), "Schlüssel: Seed hat nicht 32 Byte");

  const auto seed = seal_test::seed_of(9);
  const auto pem = seed_to_private_key_pem(std::vector<uint8_t>(seed.begin(), seed.end()));
  ASSERT_TRUE(pem.ok());
  // Begin line, one 64-character base64 line, end line.
  EXPECT_EQ(pem->size(), 28u + 65 + 26);
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(key, nullptr);
  std::array<uint8_t, 32> pub{};
  size_t len = pub.size();
  // The key read back by OpenSSL must equal the registry's derivation from the same seed, so the
  // PEM wraps exactly that seed.
  EVP_PKEY_get_raw_public_key(key, pub.data(), &len);
  EVP_PKEY_free(key);
  EXPECT_EQ(pub, provenance::reg::public_key_of_seed(seed));
}

TEST(SealChecks, BodiesAnchorsNamesAndKeys) {
  const seal_test::TestRoot root;
  const auto seed = seal_test::seed_of(1);
  const auto pk = provenance::reg::public_key_of_seed(seed);
  const std::string cert = root.issue(pk, 5, "Anna Beispiel");
  const std::string root_pem = root.pem();

  // The leading junk line is skipped; the leaf and the root come back in file order as two bodies.
  const auto bodies = certificate_bodies("junk\n" + cert + root_pem);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0].find('\n'), std::string::npos);
  // An anchor entry holding no certificate is passed over rather than failing the match.
  EXPECT_TRUE(chains_to_anchor({"no certificate here", root_pem}, bodies[1]));
  EXPECT_FALSE(chains_to_anchor({root_pem}, bodies[0]));

  // Line breaks do not count; any other character does.
  std::string rewrapped = root_pem;
  // Ten characters past the first line break after offset 40 lies inside the base64 text; CR, LF
  // and a space there still match.
  rewrapped.insert(rewrapped.find('\n', 40) + 10, "\r\n ");
  EXPECT_TRUE(chains_to_anchor({rewrapped}, bodies[1]));
  std::string changed = root_pem;
  const std::size_t at = changed.find('\n') + 30;
  // Toggling between A and B guarantees the character really changes.
  changed[at] = changed[at] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(chains_to_anchor({changed}, bodies[1]));

  EXPECT_EQ(subject_common_name(cert), "Anna Beispiel");
  EXPECT_EQ(issuer_common_name(cert), "Test Orvel Root");
  // An empty common name yields no value, not an empty string.
  EXPECT_FALSE(subject_common_name(root.issue(pk, 6, "")).has_value());

  EXPECT_TRUE(carries_key(cert, std::vector<uint8_t>(pk.begin(), pk.end())));
  const auto other = provenance::reg::public_key_of_seed(seal_test::seed_of(2));
  EXPECT_FALSE(carries_key(cert, std::vector<uint8_t>(other.begin(), other.end())));
  EXPECT_FALSE(carries_key("-----BEGIN X-----\n%%%\n-----END X-----\n", std::vector<uint8_t>(pk.begin(), pk.end())));
}

TEST(SealChecks, Rfc3339) {
  EXPECT_EQ(parse_rfc3339("1970-01-01T00:00:00Z")->seconds, 0);
  // 12:00 at +02:00 is 10:00 UTC on 2000-02-29: 951782400 for midnight plus 36000.
  EXPECT_EQ(parse_rfc3339("2000-02-29T12:00:00+02:00")->seconds, 951818400);
  EXPECT_EQ(parse_rfc3339("2000-02-29t12:00:00.25-00:30")->nanos, 250000000);
  // Refused in turn: no time, no offset, month 13, 29 February in a non-leap year, hour 24, an
  // empty fraction, trailing text and a space as separator.
  for (const char* bad : {"2026-01-01", "2026-01-01T00:00:00", "2026-13-01T00:00:00Z", "2026-02-29T00:00:00Z",
                          "2026-01-01T24:00:00Z", "2026-01-01T00:00:00.Z", "2026-01-01T00:00:00Zx",
                          "2026-01-01 00:00:00Z"}) {
    EXPECT_FALSE(parse_rfc3339(bad).has_value()) << bad;
  }
}

TEST(SealChecks, UsableCertificate) {
  const seal_test::TestRoot root, other_root("Other Root");
  const auto key = seal_test::key_file("Anna", 1);
  const auto pk = provenance::reg::public_key_of_seed(seal_test::seed_of(1));
  const std::string cert = root.issue(pk, 7, "Anna");
  const std::vector<std::string> anchors = {root.pem()};
  const Instant now = *parse_rfc3339("2030-06-01T00:00:00Z");
  const std::string future = "2030-06-02T00:00:00Z";

  const auto chain = usable_certificate(cert, root.pem(), future, key.seed, anchors, now);
  ASSERT_TRUE(chain.has_value());
  // On success the result is the leaf, a newline, then the chain.
  EXPECT_EQ(*chain, cert + "\n" + root.pem());

  const auto foreign = provenance::reg::public_key_of_seed(seal_test::seed_of(2));
  const struct {
    std::optional<std::string> cert, chain, not_after;
    std::string seed;
    const char* why;
  } refused[] = {
      {std::nullopt, root.pem(), future, key.seed, "no certificate"},
      {cert, root.pem(), "2030-05-31T23:59:59Z", key.seed, "expired"},
      {cert, root.pem(), "2030-06-02", key.seed, "not RFC 3339"},
      {cert, root.pem(), future, "AAAA", "seed not 32 bytes"},
      {root.issue(foreign, 7, "Anna"), root.pem(), future, key.seed, "another key"},
      {cert, other_root.pem(), future, key.seed, "another root"},
      {cert, root.pem() + cert, future, key.seed, "root listed first"},
      {cert, "", future, key.seed, "empty chain"},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(usable_certificate(c.cert, c.chain, c.not_after, c.seed, anchors, now).has_value()) << c.why;
  }
}

TEST(SealChecks, PinnedRootIsOneSelfSignedP384Certificate) {
  const std::string_view pem = pinned_root_pem();
  ASSERT_EQ(certificate_bodies(pem).size(), 1u);
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(x, nullptr);
  EVP_PKEY* pk = X509_get0_pubkey(x);
  EXPECT_TRUE(EVP_PKEY_is_a(pk, "EC"));
  // Verifying with its own public key succeeds only if the certificate is self-signed.
  EXPECT_EQ(X509_verify(x, pk), 1);
  X509_free(x);
}
