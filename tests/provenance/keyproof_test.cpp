/*
 * Tests the key-proof and certificate-proof messages and their signatures. Each message is a fixed
 * header line, then the challenge, then the user id or fingerprint, joined by line feeds and used
 * as given; an empty part or one with CR or LF is refused. Signatures from the fixed identity must
 * match stored base64 values, repeat exactly, and pass libsodium's check against the identity's
 * public key.
 */
#include "provenance/keyproof/keyproof.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "base/base64.h"
#include "test_identity.h"

namespace kp = provenance::keyproof;
using provenance_test::fixed_identity;

namespace {

// Spaces, tabs, non-ASCII and control bytes pass through unchanged; only CR and LF make a part
// invalid.
TEST(KeyProof, MessagesAreThreeLinesTakenAsGiven) {
  EXPECT_EQ(*kp::key_proof_message("abc", "u1"), "zud-ledger key-proof v1\nabc\nu1");
  EXPECT_EQ(*kp::key_proof_message(" ", "\t\xC3\xA4\x01"), "zud-ledger key-proof v1\n \n\t\xC3\xA4\x01");
  EXPECT_EQ(*kp::pki_proof_message("c", "AAAA-BBBB-CCCC-DDDD"),
            "orvelsoftwarepki photo-cert v1\nc\nAAAA-BBBB-CCCC-DDDD");
  // When both parts are empty, the challenge is the one reported, as the third row shows.
  const struct {
    const char* challenge;
    const char* user;
    const char* error;
  } refused[] = {
      {"", "u1", "challenge fehlt"},
      {"abc", "", "user_id fehlt"},
      {"", "", "challenge fehlt"},
      {"a\nb", "u", "challenge enthält einen Zeilenumbruch"},
      {"abc", "u1\r", "user_id enthält einen Zeilenumbruch"},
      {"a\rb", "", "challenge enthält einen Zeilenumbruch"},
  };
  for (const auto& c : refused) {
    const auto r = kp::key_proof_message(c.challenge, c.user);
    ASSERT_FALSE(r.ok()) << c.challenge;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(kp::pki_proof_message("x", "").error(), "fingerprint fehlt");
  // Signing checks its input the same way as building the message.
  EXPECT_EQ(kp::sign_pki_proof(fixed_identity(), "").error(), "challenge fehlt");
}

// True only when the text decodes to exactly crypto_sign_BYTES (64) bytes; the size check comes
// first because verification reads that many bytes.
bool verifies(const std::string& sig_b64, const std::string& message, const std::array<uint8_t, 32>& pk) {
  const auto sig = quiba::base64::decode(sig_b64);
  return sig.ok() && sig->size() == crypto_sign_BYTES &&
         crypto_sign_verify_detached(sig->data(), reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), pk.data()) == 0;
}

// Golden signatures from an independent Ed25519; libsodium checks them too.
TEST(KeyProof, SignaturesAreDeterministicAndVerify) {
  const auto id = fixed_identity();
  const auto first = kp::sign_key_proof(id, "abc", "u1");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, "cdg5NfsP/bGu/6K+jrmbDwFz3HgFeJbdmajmbD9KPj/RumzP9TcYN/e2/EJ2JSWYEQ4j+LtD0284tjdQpNSMDg==");
  EXPECT_EQ(*kp::sign_key_proof(id, "abc", "u1"), *first);
  EXPECT_TRUE(verifies(*first, "zud-ledger key-proof v1\nabc\nu1", id.public_key_bytes()));

  // The fingerprint is part of the signed text, so a different one would change the expected
  // signature below.
  ASSERT_EQ(id.fingerprint(), "C9FC-2F15-F224-0165");
  const auto pki = kp::sign_pki_proof(id, "abc");
  ASSERT_TRUE(pki.ok());
  EXPECT_EQ(*pki, "+ZoK5VxkOZ8WITFPOsRb+fBw5a1A0LtWvufWtAqOcnYemfqiqgt9Pu8jfD5ar2ChGXpUGWFURt47YGEl/G8IAQ==");
  EXPECT_TRUE(verifies(*pki, "orvelsoftwarepki photo-cert v1\nabc\nC9FC-2F15-F224-0165", id.public_key_bytes()));
  EXPECT_EQ(kp::sign_key_proof(id, "abc", "").error(), "user_id fehlt");
}

}  // namespace
